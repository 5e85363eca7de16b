// The two dialogs through which an error report is shown: the report notice
// with its link to the details, and the details with Retry and Ignore for
// errors that allow them. Results: 1 ends the process, 4 retries, 5 skips.
//
// Object names for tests: report dialog "errorReportDialog" with "shareButton",
// "closeButton", "headline", "errorIcon", "reportText", "shareText",
// "detailsLink", "whiteBand"; details dialog "errorDetailsDialog" with
// "closeButton", "retryButton", "ignoreButton", "errorNumberEdit",
// "fileNameEdit", "releaseDateEdit", "sourceFileEdit", "versionEdit",
// "functionEdit", "messageEdit", "tracebackEdit".
#pragma once

#include <QDialog>
#include <string>

#include "platform/vrui.h"

class QLabel;
class QPushButton;

namespace vr {

class CLabel;

// Flags of an error row that shape the details dialog.
enum : uint16_t { kErrorFlagRetry = 0x400, kErrorFlagTerminate = 0x4000 };

// "Software\VRX\QETempDir\" + data-folder id + "\Errors\submit".
std::string errorSubmitKeyPath();
// Creates (or opens) the current user's submit key and closes it; the
// registry's result.
long shareErrorReport();

class ErrorDetailsDialog : public QDialog {
  Q_OBJECT
 public:
  ErrorDetailsDialog(const ErrorReportInfo& info, QWidget* parent = nullptr);

 protected:
  void reject() override;  // Escape and the close box: 1

 private:
  ErrorReportInfo info_;
};

class ErrorReportDialog : public QDialog {
  Q_OBJECT
 public:
  ErrorReportDialog(const ErrorReportInfo& info, QWidget* parent = nullptr);

  // The link's notification (code 0x8200): the details dialog, modally.
  void onLinkNotify(int code);
  void onShare();

 protected:
  void reject() override;  // Escape and the close box: 1
  void paintEvent(QPaintEvent* event) override;

 private:
  ErrorReportInfo info_;
  QLabel* whiteBand_ = nullptr;
  CLabel* link_ = nullptr;
};

}  // namespace vr
