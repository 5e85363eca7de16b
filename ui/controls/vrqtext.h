// Text across the Qt boundary: the program's strings hold Windows-1252 bytes.
#pragma once

#include <QString>
#include <string>

namespace vr {

QString toQt(const std::string& cp1252);
std::string fromQt(const QString& text);

// A text shown to be read (a message box's), which may hold names of the
// file system (UTF-8 bytes) among the program's Windows-1252 text: each
// whole UTF-8 sequence of two to four bytes is read as UTF-8, every other
// byte as Windows-1252. Not for text that is edited and stored back.
QString shownTextToQt(const std::string& text);

}  // namespace vr
