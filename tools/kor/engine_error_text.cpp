/*
 * Turns an engine failure into the one line the tool prints, either from an EZException's own
 * fields or by re-reading a text that already describes one. Both paths end in Compose, which
 * joins class name, place and errno text. Anything whose shape is not recognised is returned
 * unchanged rather than guessed at.
 */
#include "tools/kor/engine_error_text.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace kor::tool {

namespace {

// Joins the parts as "<class> at <place>: <strerror(code)>". An empty place drops " at …" and a
// zero code drops the errno text.
std::string Compose(std::string_view className, std::string_view place, int code) {
  std::string text(className);
  if (!place.empty()) text += std::string(" at ") + std::string(place);
  if (code != 0) text += std::string(": ") + strerror(code);
  // The engine's file lock: another engine (a korserver) holds the file.
  if (code == EWOULDBLOCK) text += " (in use by another engine? try --connect HOST:PORT)";
  return text;
}

}  // namespace

std::string DescribeForUser(const EZException& error) {
  // A non-empty detail already says everything, so the class, place and code are not shown.
  if (!error.Detail().empty()) return error.Detail();
  return Compose(error.ClassName(), error.InputPosition(), static_cast<int>(error.LastError()));
}

// Example: "EFoo  LastError: 2 at T.DAT (raised in x)" gives the code 2, the place "T.DAT" and no
// detail. It becomes Compose("EFoo", "T.DAT", 2).
std::string DescribeForUser(std::string_view described) {
  constexpr std::string_view kCode = "  LastError: ";
  constexpr std::string_view kAt = " at ";
  constexpr std::string_view kRaised = " (raised in ";
  const size_t codeAt = described.find(kCode);
  const size_t raisedAt = described.rfind(kRaised);
  // Needs the code marker before the last " (raised in ". Otherwise the text is not of this shape.
  if (codeAt == std::string_view::npos || raisedAt == std::string_view::npos || raisedAt < codeAt) {
    return std::string(described);
  }
  std::string_view rest = described.substr(codeAt + kCode.size(), raisedAt - codeAt - kCode.size());
  int code = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
  if (error != std::errc()) return std::string(described);
  rest.remove_prefix(static_cast<size_t>(end - rest.data()));
  // Then " at <place>" and ": <detail>", each when there is one.
  constexpr std::string_view kDetail = ": ";
  std::string_view place;
  if (rest.substr(0, kAt.size()) == kAt) {
    rest.remove_prefix(kAt.size());
    const size_t placeEnd = rest.find(kDetail);
    // The place runs up to the first ": ", so a place that itself contains ": " is cut there.
    place = rest.substr(0, placeEnd);
    rest.remove_prefix(placeEnd == std::string_view::npos ? rest.size() : placeEnd);
  }
  // A failure described in words (a refused start) says it all itself.
  if (rest.substr(0, kDetail.size()) == kDetail) return std::string(rest.substr(kDetail.size()));
  return Compose(described.substr(0, codeAt), place, code);
}

}  // namespace kor::tool
