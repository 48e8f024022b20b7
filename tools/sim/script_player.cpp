#include "script_player.h"

#include "connection.h"

namespace sim {

bool ScriptPlayer::play_next(httplib::DataSink& sink) noexcept {
  try {
    if (next_ == script_.writes.size()) {
      switch (script_.end) {
        case BodyEnd::Complete:
          sink.done();
          return true;
        case BodyEnd::Reset:
          if (auto* connection = current_connection()) connection->end_with_reset();
          return false;
        case BodyEnd::Close:
          return false;
      }
      return false;
    }
    const auto& write = script_.writes[next_++];
    if (!stop_.sleep_until(start_ + write.at)) return false;
    return sink.write(write.bytes.data(), write.bytes.size());
  } catch (...) {
    // Body providers run outside httplib's handler guard; a failure ends this response only.
    return false;
  }
}

}  // namespace sim
