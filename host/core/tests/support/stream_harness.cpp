/*
 * Connects the recorder, the stream layer and the shared simulator, so that a test can run a whole
 * stream in one call.
 */
#include "stream_harness.h"

namespace test_support {

SimProcess& shared_sim() {
  static SimProcess sim;
  return sim;
}

void StreamHarness::start(StreamRecorder& recorder, std::string url, std::string body,
                          core::HeaderList headers, std::string round_id, std::string llm_id) {
  streams.stream(core::LlmRequest{std::move(url), std::move(headers), std::move(body),
                                  std::move(round_id), std::move(llm_id)},
                 recorder.callbacks());
}

StreamRecord StreamHarness::run_sim(const std::string& model_id, std::string round_id,
                                    std::string llm_id) {
  StreamRecorder recorder;
  start(recorder, shared_sim().chat_url(), chat_body(model_id),
        {{"Content-Type", "application/json"}}, std::move(round_id), std::move(llm_id));
  // The result is not used: after a timeout the snapshot has finished == false, so tests should
  // check that first.
  recorder.wait_finished(std::chrono::seconds(30));
  return recorder.snapshot();
}

}  // namespace test_support
