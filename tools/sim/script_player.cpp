#include "script_player.h"

#include "connection.h"

namespace sim {

ScriptPlayer::~ScriptPlayer() { report("client-closed"); }

void ScriptPlayer::report(std::string_view outcome) noexcept {
  if (reported_) return;
  reported_ = true;
  try {
    if (report_) report_(outcome);
  } catch (...) {
    // A lost report leaves the request's end unknown; the answer itself is unaffected.
  }
}

bool ScriptPlayer::play_next(httplib::DataSink& sink) noexcept {
  try {
    if (next_ == script_.writes.size()) {
      switch (script_.end) {
        case BodyEnd::Complete:
          sink.done();
          report("complete");
          return true;
        case BodyEnd::Reset:
          report("cut");
          if (auto* connection = current_connection()) connection->end_with_reset();
          return false;
        case BodyEnd::Close:
          report("cut");
          return false;
      }
      return false;
    }
    const auto& write = script_.writes[next_++];
    if (!stop_.sleep_until(start_ + write.at)) {
      report("server-stopped");
      return false;
    }
    if (sink.write(write.bytes.data(), write.bytes.size())) return true;
    report("client-closed");
    return false;
  } catch (...) {
    // Body providers run outside httplib's handler guard; a failure ends this response only.
    return false;
  }
}

}  // namespace sim
