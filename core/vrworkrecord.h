// A durable record of the work files a run makes in the data folder.
//
// A run that makes files of its own beside the firm's (new files built
// under a work name, old files set aside under another) writes each such
// name down BEFORE it makes the file, and the file's identity once it is
// made. A later start, after a kill or a power cut, then finishes, moves or
// removes only what a record names, and only the very file it names: a
// file at a work name that no record claims, or whose identity is not the
// recorded one, belongs to the firm and is left as it is.
//
// The record is a small text file of its own (the caller chooses its path,
// usually in the "backup" folder beside the run's other markers):
//
//   VRWORK 1
//   W <identity or -> <program path>
//   D <program path>
//
// a "W" line adds a name or gives it its identity, as platform/vrfileid.h
// writes it (no device number: it survives a reboot, a remount and another
// computer's mount of the share), "-" while the file is not made yet; a "D"
// line drops a name. Names are program paths relative to the data folder,
// compared whatever their case.
//
// Every change is one durable write: its lines are appended and the file
// synced (the folder too when the record is made). A last line without its
// end is a change a power cut cut short, never made: it is passed over, and
// cut off before the next change. A record left without names is cut back
// to its header (every change of it can be taken back: see below), and
// removed by removeIfEmpty where its owner knows no run holds the folder.
// A change of several names (a step's whole set, known
// beforehand) is therefore one write. The firm guard (core/vrfirmguard.h)
// is asked before each change and after it: a change made after another
// start took the folder is taken back, then the process stops. The object
// keeps the entries it last read or wrote; load() reads them again.
//
// Results are 0 or an errno; a change that could not be written leaves the
// object's entries as they were. Main thread only (one object a record).
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vr {

class WorkRecord {
 public:
  struct Entry {
    std::string name;      // program path, as added
    std::string identity;  // empty while the file is not made
  };

  explicit WorkRecord(std::string programPath);

  const std::string& path() const { return path_; }

  // Reads the record. 0 when read or when there is none (no entries);
  // EINVAL when what stands at its name is not a record (its entries are
  // then unknown: a caller claims nothing from it), another errno when it
  // cannot be read.
  int load();

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  // The entry of name (any case), or null.
  const Entry* find(std::string_view name) const;

  // Writes names down as about to be made (those already there kept as
  // they are), in one durable write; nothing is written when all are there.
  int add(const std::vector<std::string>& names);
  // The same for entries of which some have an identity already (a file
  // that will take the name by a rename keeps its identity): those are set,
  // the others added without one where not yet there. One durable write.
  int addEntries(const std::vector<Entry>& named);

  // Takes the identity of the file now at each name (never following a
  // link) and writes them in one durable write. A name not yet in the
  // record is added with it. ENOENT (and nothing written) when a name holds
  // no file whose identity can be read.
  int setMade(const std::vector<std::string>& names);
  // The same with identities known already (as fileIdentityText gives
  // them): a file renamed keeps its identity, so the name it will take can
  // be given the identity before the rename.
  int setIdentities(const std::vector<Entry>& named);

  // Drops names (finished, or removed again), in one durable write.
  int remove(const std::vector<std::string>& names);
  // Drops every name (the record keeps its header only).
  int clear();
  // Removes the record (by its identity) where it names nothing; 0 also
  // when there is none. A record that cannot be read stays (EINVAL).
  int removeIfEmpty();

  // True when the file now at name (not followed when a link) is the one
  // the record names there: an entry with an identity, and the same file.
  bool holds(std::string_view name) const;

  // The identity of the file at programPath now, never through a link;
  // empty when there is none or it cannot be read.
  static std::string identityAt(std::string_view programPath);

 private:
  // Writes the change from before to the entries now.
  int write(const std::vector<Entry>& before);
  // write(); on a failure the entries go back to before.
  int writeOrKeep(const std::vector<Entry>& before);

  // What this object last read or wrote is the whole record, line for line:
  // its file (identity, length, time of change) as it was then. A change
  // whose file is still that one appends its lines without reading the
  // record again, so a run that makes many names pays for each line once.
  struct Known {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed {};
  };
  void remember(const struct stat& st);
  void buildIndex() const;
  bool stillKnown(const struct stat& st) const;

  std::string path_;
  std::vector<Entry> entries_;
  // The entries' positions by their folded names (built when first asked).
  mutable std::unordered_map<std::string, size_t> index_;
  mutable bool indexed_ = false;
  Known known_;
};

}  // namespace vr
