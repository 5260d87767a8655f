#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Native POSIX paths (UTF-8 bytes, "/" the only separator; no byte of a multi-byte UTF-8
// sequence is ever ASCII, so a plain byte search is safe).
namespace native {

// The name part: the bytes after the last "/" (the whole path when it has none).
std::string fileName(std::string_view path);
// The name's extension with its dot ("a.b/song.MP3" gives ".MP3"). Only the name part is
// searched, so a dot in a folder never counts; a name without a dot gives "".
std::string fileExt(std::string_view path);
// The folder part, without the final "/"; "/" for a file in the root, empty for a bare name.
std::string fileDir(std::string_view path);
// `folder` and `name` joined with one "/".
std::string join(std::string_view folder, std::string_view name);

} // namespace native

// True when `name` can stand as one file name inside a folder: not empty, not "." or "..",
// and holding no "/", no zero byte and no "\" that is not the second byte of a double-byte
// character. Names read from the player are checked with this before they become paths.
bool isPlainFileName(std::string_view name);

// The native path a file URI names, as raw bytes: "file:///path", "file://localhost/path" or
// "file:/path" (the scheme and host in any letter case), each %XX decoded to its byte, a query
// or fragment left out. nullopt for another scheme, another host, or a path with a zero byte.
std::optional<std::string> pathOfFileUri(std::string_view uri);

// True when `text` begins with a URI scheme of two or more characters and a ":" ("file:",
// "http:"); a drive letter ("C:") is none.
bool hasUriScheme(std::string_view text);

} // namespace platform
