// How plain YAML scalars are read as numbers, booleans and null, and how texts
// are written so that they read back as texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::configs {

// An integer written in a YAML file: decimal, 0x hex, 0o or leading-0 octal,
// 0b binary, with an optional sign and underscores between digits.
struct YamlInteger {
  bool negative = false;
  uint64_t magnitude = 0;

  std::string decimal() const;
  std::optional<int64_t> toInt64() const;
  bool isZero() const { return magnitude == 0; }
};

// What a plain scalar stands for.
struct PlainScalar {
  enum class Kind { Null, Bool, Integer, Float, Text };
  Kind kind = Kind::Text;
  bool boolean = false;
  YamlInteger integer;
  double floating = 0;
};

// Resolution of a plain (unquoted, untagged) scalar: null (~, null), the
// booleans true/false, integers, floats (also .inf and .nan); all else text.
PlainScalar resolvePlainScalar(std::string_view text);

// The YAML 1.1 booleans accepted for a bool field of the bindings file: the
// forms of true/false plus y/n, yes/no and on/off.
std::optional<bool> yaml11Bool(std::string_view text);

// A text as a YAML scalar: plain when it reads back as the same text under
// both YAML 1.1 and 1.2 rules, otherwise in double quotes with escapes.
std::string yamlText(std::string_view text);

// The two forms in which the gateway's two YAML writers escape control
// characters other than \n, \t and \r inside double quotes; each keeps the
// bytes its files have always had. LowerHex: "\x00", "\x1b" (the settings
// file and the default bindings file). UpperHexAndNul: "\0", "\x1B" (the
// bindings file rewritten after discovery).
enum class ControlEscapes { LowerHex, UpperHexAndNul };

// `text` in double quotes, with ", \ and control characters escaped.
std::string yamlDoubleQuoted(std::string_view text, ControlEscapes style);

// A float in its shortest form that reads back as the same number
// (1.5, 1e+21, .inf, -.inf, .nan).
std::string yamlFloat(double value);

}  // namespace velmora::configs
