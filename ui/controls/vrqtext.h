// Text across the Qt boundary: the program's strings hold Windows-1252 bytes.
#pragma once

#include <QString>
#include <string>

namespace vr {

QString toQt(const std::string& cp1252);
std::string fromQt(const QString& text);

}  // namespace vr
