/*
 * Presents the in-process engine session as a TTransport. The constructor opens the session and
 * the destructor closes it. Send and Receive move bytes in calls no longer than an int32_t count.
 * Each engine call goes through AtBoundary under the name of the matching exported function,
 * together with the value it is given for a failed call.
 */
#include "tools/kor/session_transport.h"

#include <algorithm>
#include <limits>

#include "korjni/boundary.h"
#include "korjni/session.h"
#include "tools/kor/engine_error_text.h"
#include "tools/kor/kor_error.h"

namespace kor::tool {

namespace {

// The largest count one call moves; a longer request goes in pieces.
constexpr size_t kMaxCall = std::numeric_limits<int32_t>::max();

}  // namespace

TSessionTransport::TSessionTransport(std::string dirName)
    : DisplayName("database " + std::move(dirName)) {
  std::string failure;
  TOpenResult result =
      AtBoundary<TOpenResult>("KorInit", TOpenResult::Failed, [&] { return OpenSession(failure); });
  // AlreadyOpen gets a message of its own. Any other failure is described from the failure text
  // that OpenSession filled in.
  if (result == TOpenResult::Opened) return;
  if (result == TOpenResult::AlreadyOpen)
    throw TKorError(DisplayName + ": a session is already open");
  const std::string reason = DescribeForUser(failure);
  const std::string message = DisplayName + ": cannot open: " + reason;
  // rfind at position 0 is a prefix test. A failure whose text begins "EUnsafeStartError" raises
  // TEngineRefused with the reason kept separately; every other failure raises TKorError.
  if (failure.rfind("EUnsafeStartError", 0) == 0) throw TEngineRefused(message, reason);
  throw TKorError(message);
}

TSessionTransport::~TSessionTransport() {
  // The result is dropped.
  AtBoundary<bool>("KorDone", false, [] { return CloseSession(); });
}

void TSessionTransport::Send(std::vector<uint8_t>& request) {
  for (size_t done = 0; done < request.size();) {
    // Splits a long request into pieces; for example 3 GiB goes as 2^31-1 bytes, then the
    // remainder. The cast below cannot overflow because count never exceeds kMaxCall.
    const size_t count = std::min(request.size() - done, kMaxCall);
    const bool queued = AtBoundary<bool>("KorWrite", false, [&] {
      return WriteSession(request.data() + done, static_cast<int32_t>(count));
    });
    // Pieces sent before the refused one have already been queued.
    if (!queued) throw TKorError(DisplayName + ": the session has ended (see KORLIB.OUT)");
    done += count;
  }
}

size_t TSessionTransport::Receive(uint8_t* buffer, size_t count) {
  const int32_t received = AtBoundary<int32_t>("KorRead", -1, [&] {
    return ReadSession(buffer, static_cast<int32_t>(std::min(count, kMaxCall)));
  });
  // Zero, or a negative result such as the -1 given to AtBoundary, is treated as the end of the
  // session.
  if (received <= 0) {
    throw TKorError(DisplayName +
                    ": the engine ended the session without a reply (see KORLIB.OUT)");
  }
  return static_cast<size_t>(received);
}

}  // namespace kor::tool
