/*
 * Holds the installed user-interface service in an atomic pointer and falls back to a built-in
 * headless one while that pointer is null, so ui() has a service to return either way.
 */
#include "platform/vrui.h"

#include <atomic>
#include <cstdio>

namespace vr {

namespace {

// Answers with the box's default button; shows the text on standard error.
class HeadlessUi final : public UiService {
 public:
  int messageBox(const MessageBoxRequest& r) override {
    std::fprintf(stderr, "[%s] %s\n", r.caption.c_str(), r.text.c_str());
    const uint32_t buttons = r.style & 0xF;
    // Column of the default button: MB_YESNO with MB_DEFBUTTON2 is row 4, column 1, so IDNO. Rows
    // with fewer than three buttons repeat their last one.
    const int which = (r.style & MB_DEFBUTTON3) ? 2 : (r.style & MB_DEFBUTTON2) ? 1 : 0;
    static const int kIds[][3] = {
        {IDOK, IDOK, IDOK},         {IDOK, IDCANCEL, IDCANCEL},  {IDABORT, IDRETRY, IDIGNORE},
        {IDYES, IDNO, IDCANCEL},    {IDYES, IDNO, IDNO},         {IDRETRY, IDCANCEL, IDCANCEL}};
    return buttons < 6 ? kIds[buttons][which] : IDOK;
  }
  int errorReport(const ErrorReportInfo& r) override {
    std::fprintf(stderr, "[%s] Error %s\n%s\n%s\n", r.caption.c_str(), r.errorNumber.c_str(),
                 r.message.c_str(), r.traceback.c_str());
    return IDOK;
  }
};

HeadlessUi headless;
std::atomic<UiService*> installed{nullptr};

}  // namespace

UiService& ui() {
  UiService* s = installed.load();
  return s != nullptr ? *s : headless;
}

UiService* setUi(UiService* service) {
  UiService* previous = installed.exchange(service);
  return previous;
}

}  // namespace vr
