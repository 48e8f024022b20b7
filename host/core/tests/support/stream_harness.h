// What a stream test needs: the shared simulator, a network loop, a key set and the LLM stream
// layer.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/app_state.h"
#include "core/llm_stream.h"
#include "core/network_loop.h"
#include "plain_fetch.h"
#include "sim_process.h"
#include "stream_recorder.h"

namespace test_support {

// One simulator per test process, started on first use and stopped at exit.
SimProcess& shared_sim();

struct StreamHarness {
  std::shared_ptr<core::AppState> state = std::make_shared<core::AppState>();
  core::NetworkLoop network_loop;
  core::LlmStreams streams{network_loop, state};

  // Starts a stream with recorder callbacks (the recorder must outlive the harness's network loop).
  void start(StreamRecorder& recorder, std::string url, std::string body,
             core::HeaderList headers = {{"Content-Type", "application/json"}},
             std::string round_id = "round-1", std::string llm_id = "model-1");
  // Starts a chat completion for `model_id` on the shared simulator and waits for its end.
  StreamRecord run_sim(const std::string& model_id, std::string round_id = "round-1",
                       std::string llm_id = "model-1");
};

}  // namespace test_support
