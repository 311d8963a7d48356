// The standard text notation of node IDs: "i=2258", "ns=3;s=Name",
// "ns=2;g=<GUID>", "ns=2;b=<base64>", and for expanded node IDs the optional
// "svr=<index>;" and "nsu=<namespace URI>;" prefixes (the URI percent-encoded:
// ';' as %3B, '%' as %25).
#include <charconv>
#include <optional>

#include "opcua/types.h"
#include "types/base64.h"
#include "types/hex_digit.h"

namespace opcua {

namespace {

// Callers pass the full input as `text`, not the part still unread, so the message quotes what the
// user wrote.
Error parseError(std::string_view text, std::string_view why) {
  return Error("invalid node ID \"" + std::string(text) + "\": " + std::string(why));
}

// Accepts digits only, up to the last character; T sets the range, so 65536 fails for a uint16_t.
// On false, `out` may already hold a value, as 12 from "12x", so callers must drop it.
template <class T>
bool parseUnsigned(std::string_view digits, T& out) {
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return false;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && end == digits.data() + digits.size();
}

// The identifier part "i=…", "s=…", "g=…" or "b=…".
Result<NodeId> parseIdentifier(std::string_view whole, std::string_view id, uint16_t ns) {
  // The size is tested before id[1] is read; this also catches an empty identifier, as in "ns=3;".
  if (id.size() < 2 || id[1] != '=') {
    return parseError(whole, "want an identifier i=, s=, g= or b= after the namespace");
  }
  std::string_view value = id.substr(2);
  NodeId node;
  node.namespaceIndex = ns;
  switch (id[0]) {
    case 'i':
      node.type = IdType::Numeric;
      if (!parseUnsigned(value, node.numeric)) {
        return parseError(whole, "the numeric identifier must be a number from 0 to 4294967295");
      }
      return node;
    case 's':
      if (value.empty()) return parseError(whole, "the string identifier is empty");
      node.type = IdType::String;
      // All text after "s=" is kept as it is, further ';' and '=' included: "ns=3;s=a;b" names
      // "a;b".
      node.string = std::string(value);
      return node;
    case 'g': {
      auto guid = Guid::parse(value);
      if (!guid) return parseError(whole, guid.error().message());
      node.type = IdType::Guid;
      node.guid = *guid;
      return node;
    }
    case 'b': {
      auto bytes = base64Decode(value);
      // base64Decode() accepts empty text, so emptiness needs its own test.
      if (!bytes || bytes->empty()) return parseError(whole, "the opaque identifier must be non-empty base64");
      node.type = IdType::Opaque;
      node.opaque = std::move(*bytes);
      return node;
    }
    default: return parseError(whole, "unknown identifier type '" + std::string(1, id[0]) + "' (want i, s, g or b)");
  }
}

// "ns=<index>;" at the start of `rest`: consumes it and sets `ns`.
Error parseNamespacePrefix(std::string_view whole, std::string_view& rest, uint16_t& ns) {
  // A missing prefix is a success that leaves `rest` and `ns` alone, so the caller must set `ns`
  // beforehand.
  if (rest.substr(0, 3) != "ns=") return Error();
  size_t semi = rest.find(';');
  if (semi == std::string_view::npos) return parseError(whole, "want ';' after the namespace index");
  // For "ns=3;i=5" the ';' is at 4, so one character from position 3 is the index and "i=5" stays
  // in `rest`.
  if (!parseUnsigned(rest.substr(3, semi - 3), ns)) {
    return parseError(whole, "the namespace index must be a number from 0 to 65535");
  }
  rest.remove_prefix(semi + 1);
  return Error();
}

// A namespace URI in the text form: every "%XX" stands for the byte 0xXX.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text, and the second is read only if the first is valid.
    // "%3B" gives 3 * 16 + 11 = 59, the code of ';'.
    const int high = i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
    if (low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    // Skips the two digits; the loop's own step passes the '%'. Decoded bytes are not looked at
    // again, so "%253B" yields "%3B".
    i += 2;
  }
  return out;
}

// The reserved characters of a namespace URI in the text form, ';' and '%', as %3B and %25.
std::string percentEncode(const std::string& uri) {
  // '%' has to be escaped along with ';', or a URI that already contains "%3B" would change when
  // percentDecode() reads it back.
  std::string out;
  out.reserve(uri.size());
  for (char c : uri) {
    if (c == ';') {
      out += "%3B";
    } else if (c == '%') {
      out += "%25";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string identifierText(const NodeId& n) {
  switch (n.type) {
    case IdType::Numeric: return "i=" + std::to_string(n.numeric);
    case IdType::String: return "s=" + n.string;
    case IdType::Guid: return "g=" + n.guid.toString();
    case IdType::Opaque: return "b=" + base64Encode(n.opaque);
  }
  // Reached only when `type` holds a value outside the cases above.
  return "i=0";
}

}  // namespace

// The text is taken whole and not parsed: "i=5" becomes a string identifier with that text.
NodeId NodeId::fromString(uint16_t ns, std::string id) {
  NodeId n;
  n.namespaceIndex = ns;
  n.type = IdType::String;
  n.string = std::move(id);
  return n;
}

Result<NodeId> NodeId::parse(std::string_view text) {
  if (text.empty()) return parseError(text, "empty");
  std::string_view rest = text;
  uint16_t ns = 0;
  if (Error err = parseNamespacePrefix(text, rest, ns)) return err;
  // parseIdentifier() would refuse this text too; testing here gives an error that says why a
  // plain node ID cannot hold a URI.
  if (rest.substr(0, 4) == "nsu=") {
    return parseError(text, "a namespace URI (nsu=) must be resolved against the server's namespace array");
  }
  return parseIdentifier(text, rest, ns);
}

std::string NodeId::toString() const {
  // Namespace 0 is left out, which matches parse(), where a missing prefix means 0.
  if (namespaceIndex == 0) return identifierText(*this);
  return "ns=" + std::to_string(namespaceIndex) + ";" + identifierText(*this);
}

// The prefixes are accepted only in the order server index, then either URI or namespace index.
// "svr=1;nsu=urn:a%3Bb;i=5" gives server index 1, URI "urn:a;b" and the numeric identifier 5.
Result<ExpandedNodeId> ExpandedNodeId::parse(std::string_view text) {
  if (text.empty()) return parseError(text, "empty");
  std::string_view rest = text;
  ExpandedNodeId out;
  if (rest.substr(0, 4) == "svr=") {
    size_t semi = rest.find(';');
    if (semi == std::string_view::npos) return parseError(text, "want ';' after the server index");
    if (!parseUnsigned(rest.substr(4, semi - 4), out.serverIndex)) {
      return parseError(text, "the server index must be a number from 0 to 4294967295");
    }
    rest.remove_prefix(semi + 1);
  }
  if (rest.substr(0, 4) == "nsu=") {
    // The URI ends at the first ';': one inside it is written %3B.
    const size_t semi = rest.find(';');
    if (semi == std::string_view::npos) return parseError(text, "want ';' and an identifier after the namespace URI");
    // Decoding comes after the cut at ';', so an escaped ';' cannot end the URI early.
    auto uri = percentDecode(rest.substr(4, semi - 4));
    if (!uri) return parseError(text, "the namespace URI has a '%' that is not followed by two hexadecimal digits");
    out.namespaceUri = std::move(*uri);
    if (out.namespaceUri.empty()) return parseError(text, "the namespace URI is empty");
    // The URI stands in for the index, which stays 0; an "ns=" after the URI is refused because an
    // identifier must follow directly.
    auto node = parseIdentifier(text, rest.substr(semi + 1), 0);
    if (!node) return node.error();
    out.nodeId = std::move(*node);
    return out;
  }
  uint16_t ns = 0;
  if (Error err = parseNamespacePrefix(text, rest, ns)) return err;
  auto node = parseIdentifier(text, rest, ns);
  if (!node) return node.error();
  out.nodeId = std::move(*node);
  return out;
}

// When a URI is set it takes the place of the namespace index, so nodeId.namespaceIndex is not
// written even if it is not 0. A server index of 0 is omitted, as parse() leaves the field at its
// default without the prefix.
std::string ExpandedNodeId::toString() const {
  std::string out;
  if (serverIndex != 0) out += "svr=" + std::to_string(serverIndex) + ";";
  if (!namespaceUri.empty()) return out + "nsu=" + percentEncode(namespaceUri) + ";" + identifierText(nodeId);
  return out + nodeId.toString();
}

}  // namespace opcua
