#include "conversion/vrconvproducts.h"

#include <strings.h>

#include <algorithm>
#include <map>

#include "conversion/vrconvadvice.h"
#include "conversion/vrconvfile.h"
#include "conversion/vrconvlog.h"
#include "conversion/vrconvstatus.h"
#include "conversion/vrrunmarker.h"
#include "core/vrmainpost.h"
#include "core/vrtrace.h"

namespace vr {

namespace {
std::vector<ConvProduct>& products() {
  static std::vector<ConvProduct> list;
  return list;
}
std::map<int, std::vector<std::string>>& retired() {
  static std::map<int, std::vector<std::string>> lists;
  return lists;
}
std::map<int, std::function<std::vector<RewrittenFile>()>>& rewritten() {
  static std::map<int, std::function<std::vector<RewrittenFile>()>> files;
  return files;
}
std::map<int, std::function<std::vector<std::string>()>>& stepFileLists() {
  static std::map<int, std::function<std::vector<std::string>()>> files;
  return files;
}
std::map<int, std::vector<std::string>>& setAside() {
  static std::map<int, std::vector<std::string>> lists;
  return lists;
}
std::map<int, std::function<bool()>>& ledgerClientUse() {
  static std::map<int, std::function<bool()>> uses;
  return uses;
}
}  // namespace

void registerConvProduct(ConvProduct product) {
  auto& list = products();
  auto it = std::find_if(list.begin(), list.end(), [&](const ConvProduct& p) { return p.code == product.code; });
  if (it != list.end()) {
    *it = std::move(product);
  } else {
    list.push_back(std::move(product));
  }
}

void clearConvProducts() {
  products().clear();
  retired().clear();
  rewritten().clear();
  stepFileLists().clear();
  ledgerClientUse().clear();
  setAside().clear();
}

void registerSetAsidePairs(int code, std::vector<std::string> names) { setAside()[code] = std::move(names); }

std::vector<std::string> setAsidePairs(int code) {
  const auto it = setAside().find(code);
  return it == setAside().end() ? std::vector<std::string>() : it->second;
}

bool setAsideOnly(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.size() <= 4) return false;
  const std::string ext = leaf.substr(leaf.size() - 4);
  if (strcasecmp(ext.c_str(), ".dat") != 0 && strcasecmp(ext.c_str(), ".idx") != 0) return false;
  const std::string stem = leaf.substr(0, leaf.size() - 4);
  for (const auto& [code, names] : setAside())
    for (const std::string& name : names)
      if (strcasecmp(stem.c_str(), name.c_str()) == 0) return true;
  return false;
}

void registerLedgerClientUse(int code, std::function<bool()> uses) { ledgerClientUse()[code] = std::move(uses); }

bool usesLedgerClients(int code) {
  const auto it = ledgerClientUse().find(code);
  return it != ledgerClientUse().end() && it->second && it->second();
}

void registerRewrittenFiles(int code, std::function<std::vector<RewrittenFile>()> files) {
  rewritten()[code] = std::move(files);
}

std::vector<RewrittenFile> rewrittenFiles(int code) {
  const auto it = rewritten().find(code);
  return it == rewritten().end() || !it->second ? std::vector<RewrittenFile>() : it->second();
}

void registerStepFiles(int code, std::function<std::vector<std::string>()> files) {
  stepFileLists()[code] = std::move(files);
}

std::vector<std::string> stepFiles(int code) {
  const auto it = stepFileLists().find(code);
  return it == stepFileLists().end() || !it->second ? std::vector<std::string>() : it->second();
}

void registerRetiredFiles(int code, std::vector<std::string> names) { retired()[code] = std::move(names); }

std::vector<std::string> retiredFiles(int code) {
  const auto it = retired().find(code);
  return it == retired().end() ? std::vector<std::string>() : it->second;
}

const ConvProduct* convProduct(int code) {
  for (const ConvProduct& p : products()) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

std::vector<int> convProductCodes() {
  std::vector<int> codes;
  for (const ConvProduct& p : products()) codes.push_back(p.code);
  return codes;
}

bool runProductStep(int code, std::vector<std::string>* fileList, ConvLog* log) {
  VR_TRACE("runProductStep");
  const ConvProduct* product = convProduct(code);
  if (product == nullptr || !product->makeManager) return false;
  if (!markProductBegun(code)) return false;
  // What the step says is kept apart: a run that does it again after a kill
  // tells each of those messages once.
  if (log != nullptr) log->keepSection(code);
  // A stop on a full disk or a damaged file says so, here and in the log.
  installConvReportAdvice();
  {
    // Work posted to the main thread (the director's terminate) waits for
    // the step's safe points, between its files, or for the step's end.
    MainPostSafePointDeferral safePointsOnly;
    {
      std::unique_ptr<ConvManager> manager = product->makeManager(fileList, log);
      if (!manager) return false;
      manager->writeLogHeader(product->logName);
      if (product->before && !product->before(*manager)) return false;
      manager->convert();
      // A file the step left as it was keeps the product from counting as
      // converted: its settings unstamped where the step asks, its program
      // not replaced, the closing box says so.
      if (manager->leftFilesUnconverted()) productDataLeft(code) = true;
    }
    if (product->after) product->after();
  }
  return markProductEnded(code);
}

}  // namespace vr
