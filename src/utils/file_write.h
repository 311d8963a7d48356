// Writing whole files (the configuration files; they are read with
// ReadRegularFile, file_read.h). Writes never leave a partly written file
// behind under the file's name, and never change the process's file-creation
// mask: modes are given to open() or set with fchmod().
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

// Why a write failed: the file could not be created or opened, or its text
// could not be written; `code` is the errno value.
struct WriteFailure {
  enum class Step { Open, Write };
  Step step = Step::Open;
  int code = 0;
  std::string message;
};

// Creates `path` exclusively with `mode` (before the process's file-creation
// mask) and writes `text`. An existing file is never touched (code EEXIST).
// A failed write removes the new file again.
std::optional<WriteFailure> writeNewFile(const std::string& path, std::string_view text, mode_t mode);

// The permissions a replaced file ends with.
enum class FileModeRule {
  KeepExisting,  // a new file: `mode` less the file-creation mask; an existing one keeps its own and its owner
  Exact,         // exactly `mode`, new or existing, whatever the mask (private keys)
};

// Replaces the content of `path` (following a symbolic link to its target)
// through a sibling temporary file that is renamed over it, so readers see the
// old or the new text, never a part; the permissions as `modeRule` says.
// A file we may not write is left alone (an Open failure, EACCES), as opening
// it would be. Where no sibling can be created, or the path is not a regular
// file (a device such as /dev/full), the file is rewritten in place.
std::optional<WriteFailure> replaceFile(const std::string& path, std::string_view text, mode_t mode,
                                        FileModeRule modeRule = FileModeRule::KeepExisting);

}  // namespace velmora
