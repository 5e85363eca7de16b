#!/usr/bin/env python3
"""Lists the calls of the program's sources that change files by themselves.

Every change of the data folder (a rename, a link, a removal, a file created,
cut or opened for writing, a change of mode or owner, a folder made) goes
through the primitives of core/vrbeneath.h and core/vrdurable.h, which move
and remove by identity and ask the firm guard (core/vrfirmguard.h) first.
This script finds every other call that changes files: the system calls and
C library functions, std::filesystem's changing functions, output streams,
Qt's changing file calls, and the path layer's openers (platform/vrpath.h)
asked to write. A call on the allow list (scripts/fscheck-allow.txt) passes;
any other is printed with its file, line and function and the way to fix it,
and the check fails.

A write into an open descriptor is not listed: the descriptor was opened for
writing by a call that is.

Usage: scripts/fscheck.py [--list] [--by-name] [source-folder [allow-list]]
  --list     also prints every allowed call with its entry's reason.
  --by-name  also prints every move and removal made through a guarded
             primitive by name alone (the firm guard asked, but the file
             not checked by identity): the ones to look at when a firm's
             file must be moved or removed only as the very file found.
Exit status: 0 when every call is allowed, 1 when one is not, 2 on a bad
allow list.
"""

import fnmatch
import os
import re
import sys

# The folders that hold no part of the program: they may change any file.
NOT_PROGRAM = {"tests", "bench", "fuzz", "docs", "scripts", "cmake", "resources", ".git", ".ci"}
SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp")

# C calls that always change a file, with their number of arguments (a call
# of the same name with another number is a function of the program's own).
CHANGING = {
    "rename": (2,), "renameat": (4,), "renameat2": (5,), "link": (2,), "linkat": (5,),
    "symlink": (2,), "symlinkat": (3,), "unlink": (1,), "unlinkat": (3,), "remove": (1,),
    "rmdir": (1,), "creat": (2,), "truncate": (2,), "ftruncate": (2,), "fallocate": (4,),
    "posix_fallocate": (3,), "chmod": (2,), "fchmod": (2,), "fchmodat": (3, 4), "lchmod": (2,),
    "chown": (3,), "fchown": (3,), "fchownat": (5,), "lchown": (3,), "mkdir": (2,),
    "mkdirat": (3,), "mknod": (3,), "mknodat": (4,), "mkfifo": (2,), "mkdtemp": (1,),
    "mkstemp": (1,), "mkostemp": (2,), "mkstemps": (2,), "tmpfile": (0,), "utime": (2,),
    "utimes": (2,), "futimens": (2,), "utimensat": (4,), "futimes": (2,),
    "setxattr": (5,), "fsetxattr": (5,), "removexattr": (2,), "fremovexattr": (2,),
}
# Openers: the argument (0-based) that holds the flags, or the fopen mode.
OPEN_FLAGS = {"open": 1, "open64": 1, "openat": 2, "openat64": 2, "openPath": 1, "openNoWait": 1}
OPEN_MODE = {"fopen": 1, "fopen64": 1, "freopen": 1, "fopenPath": 1, "fopenNoWait": 1}
WRITE_FLAGS = re.compile(r"\bO_(CREAT|TRUNC|WRONLY|RDWR|APPEND|TMPFILE)\b")
READ_ONLY_FLAGS = re.compile(r"^[\sA-Z_0-9|()]*$")  # only O_ constants: judged by the names in it

FS_CHANGING = {"remove", "remove_all", "rename", "create_directory", "create_directories",
               "create_hard_link", "create_symlink", "create_directory_symlink", "copy",
               "copy_file", "copy_symlink", "resize_file", "permissions"}
QT_STATIC = re.compile(r"\bQ(?:File|Dir)\s*::\s*(remove|rename|link|copy|resize|setPermissions|"
                       r"moveToTrash)\s*\(")
QT_MEMBER = {"mkpath", "mkdir", "rmpath", "rmdir", "removeRecursively", "setPermissions",
             "moveToTrash"}
QT_WRITE = re.compile(r"\b(?:QIODevice|QFile|QIODeviceBase)\s*::\s*(WriteOnly|ReadWrite|Append|Truncate)\b")
BY_NAME = re.compile(r"(?<![\w.>:])(unlinkBeneath|renameBeneath|vrRemove|vrMoveFile|durable::moveFile|"
                     r"durable::removeFile)\s*\(")
# Where those are defined (the engine has an unlinkBeneath of its own).
BY_NAME_HOMES = ("core/vrbeneath.cpp", "core/vrdurable.cpp", "engine/")
STREAMS = re.compile(r"\b(?:std\s*::\s*)?(ofstream|fstream|basic_ofstream|basic_fstream|QSaveFile)\b")

KEYWORDS = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof",
            "static_assert", "noexcept", "throw", "new", "delete", "co_return", "else", "do",
            "case", "defined", "operator"}

# How each kind of call is made the guarded way.
FIXES = {
    "rename": "move by identity with renameWrittenBeneath (core/vrbeneath.h), or durable::moveFile "
              "(core/vrdurable.h) for a file outside the data folder",
    "link": "give the second name with linkBeneath (core/vrbeneath.h)",
    "remove": "remove by identity with removeWrittenBeneath (core/vrbeneath.h); unlinkBeneath or "
              "durable::removeFile only for a file of the program's own",
    "rmdir": "remove an empty folder with removeDirBeneath (core/vrbeneath.h)",
    "make": "make the folder with makeDirBeneath (core/vrbeneath.h) or vrMakeDir (core/vrfileutil.h)",
    "open": "open with openBeneath / createAnewBeneath / fopenBeneath (core/vrbeneath.h), or write the "
            "whole file with durable::replaceFile (core/vrdurable.h)",
    "truncate": "write the whole content with durable::rewriteInPlace or durable::replaceFile "
                "(core/vrdurable.h) on a descriptor from openBeneath",
    "mode": "set the mode with keepMode / keepModeOfFile (core/vrbeneath.h); a file made by "
            "openBeneath gets its mode and group already",
    "other": "change the file through the primitives of core/vrbeneath.h and core/vrdurable.h",
}
KIND = {
    "rename": "rename", "renameat": "rename", "renameat2": "rename", "link": "link", "linkat": "link",
    "symlink": "link", "symlinkat": "link", "unlink": "remove", "unlinkat": "remove",
    "remove": "remove", "rmdir": "rmdir", "remove_all": "rmdir", "removeRecursively": "rmdir",
    "rmpath": "rmdir", "moveToTrash": "remove", "mkdir": "make", "mkdirat": "make", "mkpath": "make",
    "create_directory": "make", "create_directories": "make", "mkdtemp": "make",
    "truncate": "truncate", "ftruncate": "truncate", "resize_file": "truncate", "fallocate": "truncate",
    "posix_fallocate": "truncate", "chmod": "mode", "fchmod": "mode", "fchmodat": "mode",
    "lchmod": "mode", "chown": "mode", "fchown": "mode", "fchownat": "mode", "lchown": "mode",
    "permissions": "mode", "setPermissions": "mode", "create_hard_link": "link",
    "create_symlink": "link", "create_directory_symlink": "link",
}


TOKENS = re.compile(r"""//[^\n]*|/\*.*?(?:\*/|\Z)|(?<![\w'])R"(?P<delim>[^(\s"]*)\(.*?\)(?P=delim)"|"""
                    r""""(?:\\.|[^"\\\n])*"?|(?<![0-9A-Fa-f])'(?:\\.|[^'\\\n])*'?""", re.S)


def strip(text):
    """The text with comments and the insides of literals blanked (same
    length, same lines), so that offsets point into the original text."""
    def blanked(m):
        t = m.group()
        if t.startswith("/"):
            return re.sub(r"[^\n]", " ", t)
        q = 1 if t[0] in "\"'" else 2  # R" keeps its R and quote
        return t[:q] + re.sub(r"[^\n]", " ", t[q:-1]) + t[-1] if len(t) > q else t
    return TOKENS.sub(blanked, text)


def without_preprocessor(code):
    """The stripped code with the preprocessor's lines blanked (for finding
    the functions: a macro's braces are no scope)."""
    lines = code.split("\n")
    cont = False
    for k, line in enumerate(lines):
        if cont or line.lstrip().startswith("#"):
            cont = line.rstrip().endswith("\\")
            lines[k] = " " * len(line)
    return "\n".join(lines)


def function_at(code):
    """For every offset, the name of the function whose body holds it
    ("Class::name", or "-" outside any function), as a list of (start, end,
    name) spans of function bodies."""
    spans = []
    stack = []  # (kind, name): kind namespace, class, function, block, expr
    head = 0  # where the declaration before the next brace starts
    depth_paren = 0
    for mm in re.finditer(r"[(){};]", code):
        i, c = mm.start(), mm.group()
        if c == "(":
            depth_paren += 1
        elif c == ")":
            depth_paren = max(0, depth_paren - 1)
        elif c == ";" and depth_paren == 0:
            if not stack or stack[-1][0] in ("namespace", "class"):
                head = i + 1
        elif c == "{":
            outer = stack[-1][0] if stack else "namespace"
            if outer in ("function", "block"):
                stack.append(("block", None, i))
            elif outer == "expr":
                stack.append(("expr", None, i))
            else:
                kind, name = classify(code[head:i])
                stack.append((kind, name, i))
                if kind != "expr":
                    head = i + 1
        elif c == "}":
            if not stack:
                continue
            kind, name, start = stack.pop()
            if kind == "function":
                classes = [s[1] for s in stack if s[0] == "class" and s[1]]
                full = name if "::" in name or not classes else "::".join(classes + [name])
                spans.append((start, i, full))
            if kind != "expr" and (not stack or stack[-1][0] in ("namespace", "class")):
                head = i + 1
            depth_paren = 0
    spans.sort()
    return spans


def classify(header):
    h = " ".join(header.split())
    h = re.sub(r"^(public|private|protected)\s*:\s*", "", h)
    h = re.sub(r"^template\s*<.*?>\s*", "", h) if h.startswith("template") else h
    if re.match(r"^(inline\s+)?namespace\b", h) or re.match(r'^extern\s*"', h):
        return "namespace", None
    m = re.match(r"^(?:typedef\s+)?(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)?", h)
    if m and "(" not in h.split(":")[0] and "=" not in h:
        return "class", m.group(1)
    if "=" in h.split("(")[0] or h.endswith("=") or "[" in h.split("(")[0] and "](" in h:
        return "expr", None
    p = h.find("(")
    if p < 0:
        return "expr", None
    if re.search(r"\)\s*:(?!:)", h) and re.search(r"[\w>]$", h):
        return "expr", None  # a member's braces in a constructor's initializer list
    m = re.search(r"(~?[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)*)\s*$", h[:p])
    if not m:
        return "expr", None
    name = re.sub(r"\s+", "", m.group(1))
    if name.split("::")[-1] in KEYWORDS or re.search(r"\boperator\s*$", h[:p]):
        return ("function", "operator") if "operator" in h[:p] else ("expr", None)
    return "function", name


def args_of(code, open_at):
    """The arguments of the call whose "(" is at open_at: (list of (start,
    end) spans, offset after ")") or None when it does not close."""
    depth, start, spans = 0, open_at + 1, []
    for j in range(open_at, len(code)):
        c = code[j]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                if code[start:j].strip() or spans:
                    spans.append((start, j))
                return spans, j + 1
        elif c == "," and depth == 1:
            spans.append((start, j))
            start = j + 1
        elif c == "<" and depth == 1 and code[j - 1] != "<" and code[j + 1:j + 2] not in ("<", "="):
            pass
    return None


CALL = re.compile(r"\b(?P<name>%s)\s*\(" % "|".join(
    sorted(set(CHANGING) | set(OPEN_FLAGS) | set(OPEN_MODE) | FS_CHANGING | QT_MEMBER)))


def find_calls(path, text):
    """The changing calls in one source file: (offset, what, kind)."""
    code = strip(text)
    plain = without_preprocessor(code)
    aliases = set(re.findall(r"namespace\s+(\w+)\s*=\s*(?:::)?std\s*::\s*filesystem\s*;", code))
    # Lambdas named like a changing call ("auto remove = [&](...)").
    lambdas = set(re.findall(r"\bauto\s*&{0,2}\s*(\w+)\s*=\s*\[", code))
    found = []
    for m in CALL.finditer(code):
        name = m.group("name")
        at = m.start("name")
        open_at = m.end() - 1
        # What stands before the name: a qualifier, a member access, or a
        # type (a declaration, not a call).
        before = code[max(0, at - 200):at].rstrip()
        qual = None
        q = re.search(r"((?:[A-Za-z_]\w*::)*[A-Za-z_]\w*)::$", before)
        if q:
            qual = re.sub(r"\s+", "", q.group(1))
        elif before.endswith("::"):
            qual = ""  # the global one
        member = before.endswith(".") or before.endswith("->")
        if member:
            if name in QT_MEMBER:
                found.append((at, name + "()", KIND.get(name, "other")))
            continue
        if qual is not None and qual not in ("", "std"):
            if (qual == "std::filesystem" or qual in aliases) and name in FS_CHANGING:
                found.append((at, qual + "::" + name + "()", KIND.get(name, "other")))
            continue
        if qual is None and name in lambdas:
            continue
        if qual is None:
            prev = re.search(r"([A-Za-z_]\w*|[*&>])\s*$", before)
            if prev and prev.group(1) not in ("return", "co_return", "throw", "else", "do", "case"):
                if not (prev.group(1) == "&" and before.endswith("&&")) and not (
                        prev.group(1) == ">" and before.endswith("->")):
                    continue  # a declaration or definition of the name
        if name not in CHANGING and name not in OPEN_FLAGS and name not in OPEN_MODE:
            continue
        parsed = args_of(code, open_at)
        if parsed is None:
            continue
        spans, _ = parsed
        if name in CHANGING:
            if len(spans) not in CHANGING[name]:
                continue
            found.append((at, name + "()", KIND.get(name, "other")))
        elif name in OPEN_FLAGS:
            k = OPEN_FLAGS[name]
            if len(spans) <= k:
                continue
            flags = code[spans[k][0]:spans[k][1]]
            if READ_ONLY_FLAGS.match(flags) and not WRITE_FLAGS.search(flags):
                continue  # only reading flags
            found.append((at, name + "()", "open"))
        else:
            k = OPEN_MODE[name]
            if len(spans) <= k:
                continue
            mode = text[spans[k][0]:spans[k][1]].strip()
            lit = re.fullmatch(r'"([^"]*)"', mode)
            if lit and not re.search(r"[wa+]", lit.group(1)):
                continue  # a literal mode that only reads
            found.append((at, name + "()", "open"))
    for m in QT_STATIC.finditer(plain):
        found.append((m.start(), "QFile::" + m.group(1) + "()", KIND.get(m.group(1), "other")))
    for m in QT_WRITE.finditer(plain):
        found.append((m.start(), "open(" + m.group(1) + ")", "open"))
    for m in STREAMS.finditer(plain):
        found.append((m.start(), m.group(1), "open"))
    by_name = []
    for m in BY_NAME.finditer(plain):
        prev = re.search(r"([A-Za-z_]\w*|[*&])\s*$", plain[max(0, m.start() - 80):m.start()])
        if prev and prev.group(1) not in ("return", "else", "do"):
            continue  # its declaration or definition
        by_name.append((m.start(), m.group(1) + "()", "by-name"))
    return plain, sorted(found), by_name


def read_allow(path):
    entries = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split(None, 3)
            if len(parts) < 4:
                sys.stderr.write(f"{path}:{number}: an entry is: <file> <function[,function]> <call[,call]> <reason>\n")
                sys.exit(2)
            file_glob, func, calls, reason = parts
            entries.append({"file": file_glob, "funcs": set(func.split(",")), "calls": set(calls.split(",")),
                            "reason": reason, "line": number, "used": 0})
    return entries


def allowed(entries, rel, func, call):
    bare = re.sub(r"^.*::", "", call.split("(")[0])
    for e in entries:
        if not fnmatch.fnmatchcase(rel, e["file"]):
            continue
        if "*" not in e["funcs"] and func not in e["funcs"] and func.split("::")[-1] not in e["funcs"]:
            continue
        if "*" not in e["calls"] and bare not in e["calls"]:
            continue
        e["used"] += 1
        return e
    return None


def sources(root):
    for top in sorted(os.listdir(root)):
        full = os.path.join(root, top)
        if top in NOT_PROGRAM or top.startswith("build") or top.startswith("."):
            continue
        if os.path.isfile(full):
            if full.endswith(SUFFIXES):
                yield top
            continue
        for folder, dirs, files in os.walk(full):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def main(argv):
    listing = "--list" in argv
    by_name_wanted = "--by-name" in argv
    argv = [a for a in argv if a not in ("--list", "--by-name")]
    here = os.path.dirname(os.path.abspath(__file__))
    root = argv[0] if argv else os.path.dirname(here)
    allow_path = argv[1] if len(argv) > 1 else os.path.join(root, "scripts", "fscheck-allow.txt")
    entries = read_allow(allow_path)
    bad, ok, by_name = [], [], []
    for rel in sources(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        code, calls, named = find_calls(rel, text)
        if by_name_wanted and not rel.replace(os.sep, "/").startswith(BY_NAME_HOMES):
            calls = sorted(calls + named)
        if not calls:
            continue
        spans = function_at(code)
        for at, call, kind in calls:
            func = "-"
            for s, e, name in spans:
                if s < at < e:
                    func = name  # the innermost (the last that holds it)
            line = text.count("\n", 0, at) + 1
            rel_posix = rel.replace(os.sep, "/")
            if kind == "by-name":
                by_name.append((rel_posix, line, func, call))
                continue
            entry = allowed(entries, rel_posix, func, call)
            (ok if entry else bad).append((rel_posix, line, func, call, kind, entry))
    if listing:
        for rel, line, func, call, kind, e in ok:
            print(f"allowed: {rel}:{line}: {call} in {func}: {e['reason']}")
    for rel, line, func, call in by_name:
        print(f"by name: {rel}:{line}: {call} in {func}")
    for e in entries:
        if e["used"] == 0:
            print(f"note: {os.path.relpath(allow_path, root)}:{e['line']}: the entry "
                  f"{e['file']} allows nothing now; remove it")
    owned = sum(1 for r in ok if r[5]["reason"].startswith("owned by another change:"))
    print(f"{len(ok)} calls that change files are allowed ({owned} of them owned by another change), "
          f"{len(entries)} entries in {os.path.relpath(allow_path, root)}.")
    if not bad:
        print("Every other change of a file goes through the guarded primitives "
              "(core/vrbeneath.h, core/vrdurable.h).")
        return 0
    print(f"FAIL: {len(bad)} calls change files outside the guarded primitives:")
    for rel, line, func, call, kind, _ in bad:
        print(f"{rel}:{line}: {call} in {func}")
        print(f"    fix: {FIXES[kind]}")
    print("Where the call cannot go through them (a file outside the data folder, the primitives "
          "themselves), add a line\n  <file> <function> <call[,call]> <reason>\nto "
          f"{os.path.relpath(allow_path, root)}.")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
