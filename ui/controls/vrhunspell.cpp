/*
 * Answers spelling questions with one Hunspell dictionary and the temporary word lists opened by
 * callers. Words arrive and leave in Windows-1252 and are converted only at the border to
 * Hunspell, when the dictionary is UTF-8. One mutex guards the speller and the lists. The loaded
 * engine is owned by a function-local pointer, while setSpellEngine receives only a raw pointer to
 * it.
 */
#include "ui/controls/vrhunspell.h"

#include <hunspell/hunspell.hxx>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "platform/vrcodepage.h"

namespace vr {

namespace {

class HunspellEngine : public SpellEngine {
 public:
  // utf8_ asks speller_ for its encoding, so speller_ must stay declared before utf8_: members are
  // initialised in declaration order.
  HunspellEngine(const std::string& aff, const std::string& dic)
      : speller_(aff.c_str(), dic.c_str()), utf8_(speller_.get_dict_encoding() == "UTF-8") {}

  int16_t currentHandle() override { return 1; }

  int16_t openTempWordList(int16_t handle, const std::string&, int16_t language) override {
    if (handle != 1) return -1;
    if (language != kSpellLanguageAmerican) return -2;
    std::lock_guard l(mu_);
    // Ids count up from 1 and are not reused after a close; once 0x7FFE has been given out,
    // further opens fail with -3.
    if (nextList_ >= 0x7FFF) return -3;
    const int16_t id = nextList_++;
    lists_[id];
    return id;
  }

  int16_t closeWordList(int16_t handle, int16_t list) override {
    if (handle != 1) return -1;
    std::lock_guard l(mu_);
    return lists_.erase(list) ? 0 : -4;
  }

  int16_t addWord(int16_t handle, int16_t list, const std::string& word) override {
    if (handle != 1) return -1;
    std::lock_guard l(mu_);
    auto it = lists_.find(list);
    if (it == lists_.end()) return -4;
    it->second.insert(word);
    return 0;
  }

  int16_t checkWord(int16_t handle, const std::string& word, char* replacement, int size) override {
    if (handle != 1) return -1;
    if (replacement && size > 0) replacement[0] = '\0';
    std::lock_guard l(mu_);
    // The lists come before the dictionary and match exactly, case included, on the unconverted
    // word.
    for (const auto& [id, words] : lists_)
      if (words.count(word)) return 0;
    return speller_.spell(toDict(word)) ? 0 : kSpellMisspelled;
  }

  int16_t autoCorrectEnabled() override { return 0; }
  int16_t suggestionDepth() override { return 1; }

  int16_t suggest(int16_t handle, const std::string& word, int16_t, char* buffer, int size,
                  int16_t* scores, int16_t count) override {
    if (handle != 1) return -1;
    if (!buffer || size < 2) return -5;
    std::vector<std::string> found;
    {
      std::lock_guard l(mu_);
      found = speller_.suggest(toDict(word));
    }
    // Suggestions are packed one after another, each with its own terminator, and the zeroed rest
    // marks the end.
    std::memset(buffer, 0, size_t(size));
    int pos = 0, n = 0;
    for (const std::string& s : found) {
      if (n >= count) break;
      const std::string text = fromDict(s);
      if (text.empty() || text.find('?') != std::string::npos) continue;  // no Windows-1252 form
      // The 2 covers the word's terminator and one more zero to end the list. With size 10, "cat"
      // and "dog" fill 8 bytes; a third word of one letter would need 11, so the loop stops.
      if (pos + int(text.size()) + 2 > size) break;
      std::memcpy(buffer + pos, text.c_str(), text.size() + 1);
      pos += int(text.size()) + 1;
      if (scores) scores[n] = 0;
      ++n;
    }
    return int16_t(n);
  }

 private:
  std::string toDict(const std::string& word) const { return utf8_ ? cp1252ToUtf8(word) : word; }
  std::string fromDict(const std::string& word) const { return utf8_ ? utf8ToCp1252(word) : word; }

  std::mutex mu_;
  Hunspell speller_;
  bool utf8_;
  std::map<int16_t, std::set<std::string>> lists_;
  int16_t nextList_ = 1;
};

std::unique_ptr<SpellEngine>& loaded() {
  static std::unique_ptr<SpellEngine> engine;
  return engine;
}

}  // namespace

std::unique_ptr<SpellEngine> makeHunspellEngine(const std::string& base) {
  const std::string aff = base + ".aff", dic = base + ".dic";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(aff, ec) || !std::filesystem::is_regular_file(dic, ec))
    return nullptr;
  return std::make_unique<HunspellEngine>(aff, dic);
}

bool loadSpellEngine() {
  if (loaded()) return true;
  const char* env = std::getenv("VRX_HUNSPELL_DICT");
  loaded() = makeHunspellEngine(env && *env ? env : "/usr/share/hunspell/en_US");
  setSpellEngine(loaded().get());
  return loaded() != nullptr;
}

void unloadSpellEngine() {
  // Detach first, so that the process-wide pointer does not outlive the engine freed next.
  setSpellEngine(nullptr);
  loaded().reset();
}

}  // namespace vr
