#include "ui/controls/vrqtext.h"

#include "platform/vrcodepage.h"

namespace vr {

QString toQt(const std::string& cp1252) { return QString::fromStdString(cp1252ToUtf8(cp1252)); }

std::string fromQt(const QString& text) { return utf8ToCp1252(text.toStdString()); }

}  // namespace vr
