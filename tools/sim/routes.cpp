/*
 * Answers chat requests in two API dialects with generated text, or with a fault chosen by the
 * model id. register_routes() binds the handlers, and the completion routes first log the request,
 * then meet in handle_completion(). That turns the model id into controls, and either answers with
 * a fault at once or builds an answer and leaves a timed script with httplib as the body provider.
 * The body is played after the handler returns, on the same thread, and the thread-local request
 * id links its ending back to the log entry.
 */
#include "routes.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include <sys/socket.h>

#include "answer.h"
#include "anthropic_format.h"
#include "connection.h"
#include "controls.h"
#include "model_path.h"
#include "openai_format.h"
#include "script.h"
#include "script_player.h"
#include "text_units.h"

namespace sim {
namespace {

using nlohmann::json;
using Handler = httplib::Server::Handler;

enum class Dialect { OpenAi, Anthropic };

constexpr const char* kJson = "application/json";
constexpr const char* kEventStream = "text/event-stream; charset=utf-8";

// The id under which the request that this thread is handling was recorded; its answer body
// is played on the same thread, after the handler returned.
thread_local std::uint64_t current_request_id = 0;

// Must run before the handler: send_script() reads the id left here in current_request_id to
// report how the body ended. Headers come from the connection, not from httplib's map, because the
// socket server erases Accept-Encoding there; with no current connection the list stays empty.
void record(RouteContext& context, const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.target = request.target;
  recorded.path = request.path;
  recorded.body = request.body;
  if (const auto* connection = current_connection()) recorded.headers = connection->header_lines();
  if (context.verbose) {
    std::fprintf(stderr, "velmora-sim: %s %s (%zu body bytes)\n", request.method.c_str(),
                 request.target.c_str(), request.body.size());
  }
  current_request_id = context.log.add(std::move(recorded));
}

// Records the request, then runs the handler.
Handler recorded(RouteContext& context,
                 void (*handler)(RouteContext&, const httplib::Request&, httplib::Response&)) {
  return [&context, handler](const httplib::Request& request, httplib::Response& response) {
    record(context, request);
    handler(context, request, response);
  };
}

std::string invalid_request(Dialect dialect, const std::string& message) {
  return dialect == Dialect::OpenAi ? openai::invalid_request_body(message)
                                    : anthropic::invalid_request_body(message);
}

// Holds the connection open without a byte of answer until the peer leaves or the server stops.
void stay_silent(RouteContext& context, Connection& connection) {
  // The stop signal is checked again between calls, each given 100 ms, so shutdown doesn't hang on
  // a client that stays connected.
  while (!context.stop.stopped() && !connection.peer_closed(std::chrono::milliseconds{100})) {
  }
  connection.drop_response();
}

// A peer that speaks some other protocol on the port: one line that no HTTP client can read as
// a status line, then the connection closes.
void answer_not_http(Connection& connection) {
  constexpr std::string_view kGarbage = "SSH-2.0-sim not an http server\r\n";
  [[maybe_unused]] const auto sent =
      ::send(connection.socket(), kGarbage.data(), kGarbage.size(), MSG_NOSIGNAL);
  connection.drop_response();
}

// Needs controls.redirect or controls.status to be set, since the status is dereferenced unchecked
// when there is no redirect. A redirect wins when both are set.
void answer_with_fault_or_redirect(const Controls& controls, Dialect dialect,
                                   const std::string& model, const httplib::Request& request,
                                   httplib::Response& response) {
  if (controls.redirect) {
    // A looping redirect keeps the model id, so the next request redirects again; otherwise the
    // redirect part is taken out and the client lands on what remains, such as a status fault. The
    // id travels in the path, which handle_completion() reads before the body, so a client that
    // resends its old body still moves on.
    const std::string next = controls.redirect->loop ? model : without_redirect_faults(model);
    response.status = controls.redirect->code;
    response.set_header("Location", path_with_model(next, request.path));
    response.set_content("redirecting\n", "text/plain");
    return;
  }
  const auto& status = *controls.status;
  response.status = status.code;
  if (status.code == 429) response.set_header("retry-after", "1");
  const std::string body = dialect == Dialect::OpenAi
                               ? openai::error_body(status.code, status.body)
                               : anthropic::error_body(status.code, status.body);
  if (!body.empty()) response.set_content(body, kJson);
}

// Streams the script as a chunked body, or, given the body's full length, as a body of that
// length (an early ending then leaves the client short of the announced length).
void send_script(RouteContext& context, Script script, const char* content_type,
                 std::optional<std::size_t> full_length, StopSignal::Clock::time_point started,
                 httplib::Response& response) {
  // The id is copied now because current_request_id belongs to the thread and is overwritten by
  // the next request recorded on it.
  auto report = [&log = context.log, id = current_request_id](std::string_view outcome) {
    log.end(id, outcome);
  };
  // httplib stores providers in std::function, which needs copyable callables, and ScriptPlayer
  // can't be copied; the shared pointer lets the copies share one position in the script. When the
  // last copy goes, the player's destructor reports an ending if none was reported.
  auto player = std::make_shared<ScriptPlayer>(std::move(script), context.stop, started, report);
  if (!full_length) {
    response.set_chunked_content_provider(
        content_type,
        [player](std::size_t, httplib::DataSink& sink) { return player->play_next(sink); });
    return;
  }
  response.set_content_provider(*full_length, content_type,
                                [player](std::size_t, std::size_t, httplib::DataSink& sink) {
                                  return player->play_next(sink);
                                });
}

// The answer's events up to the middle text event, then `error` in place of the rest: the
// stream ends there, as a service's does after an error event.
std::vector<BodyEvent> cut_by_error_event(std::vector<BodyEvent> events, BodyEvent error) {
  std::size_t text_events = 0;
  for (const auto& event : events) text_events += event.text_tokens > 0 ? 1 : 0;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].text_tokens <= 0) continue;
    // The middle text event itself is dropped too: of 5 text events, 5 / 2 = 2 keeps two and cuts
    // at the third. A single text event gives 1 / 2 = 0, so no text remains. With no text events
    // nothing is cut and the error follows the whole stream.
    if (seen++ == text_events / 2) {
      events.resize(i);
      break;
    }
  }
  events.push_back(std::move(error));
  return events;
}

void send_whole_body(RouteContext& context, std::string body, const Answer& answer,
                     const Controls& controls, StopSignal::Clock::time_point started,
                     httplib::Response& response) {
  // Taken before the move below empties the body. It is the full length even when a cut fault
  // shortens the script, so the client then gets fewer bytes than announced.
  const std::size_t length = body.size();
  send_script(
      context,
      whole_body_script(std::move(body), static_cast<double>(answer.completion_tokens), controls),
      kJson, length, started, response);
}

// Checks run in order and the first that applies answers: malformed JSON, a model id that doesn't
// parse, the connection-level faults, a redirect or status, then refused stream_options. So a
// model id with both a silence and a status stays silent. An empty body counts as {}, which lets a
// GET through with the model taken from its path.
void handle_completion(RouteContext& context, const httplib::Request& request,
                       httplib::Response& response, Dialect dialect) {
  // Script times count from here, so time spent parsing and building the answer is part of the
  // time to first token, not added to it.
  const auto started = StopSignal::Clock::now();
  json body = json::object();
  if (!request.body.empty()) {
    body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      response.status = 400;
      response.set_content(invalid_request(dialect, "request body is not a JSON object"), kJson);
      return;
    }
  }
  std::string model = "sim";
  // The path's model beats the body's; with neither, or with a body model that isn't a string,
  // "sim" is used.
  if (auto from_path = model_in_path(request.path)) {
    model = std::move(*from_path);
  } else if (body.contains("model") && body["model"].is_string()) {
    model = body["model"].get<std::string>();
  }
  const auto parsed = parse_model_id(model);
  if (const auto* error = std::get_if<ControlsError>(&parsed)) {
    response.status = 400;
    response.set_content(invalid_request(dialect, error->message), kJson);
    return;
  }
  const auto& controls = std::get<Controls>(parsed);

  auto* connection = current_connection();
  // These act on the socket itself, so each needs a connection; without one it is skipped and the
  // request goes on to the checks below.
  if (controls.silent && connection != nullptr) return stay_silent(context, *connection);
  if (controls.close_before_head && connection != nullptr) return connection->drop_response();
  if (controls.not_http && connection != nullptr) return answer_not_http(*connection);
  if (controls.redirect || controls.status) {
    return answer_with_fault_or_redirect(controls, dialect, model, request, response);
  }

  if (controls.rejects_stream_options && body.contains("stream_options")) {
    response.status = 400;
    response.set_content(
        invalid_request(dialect, "Unrecognized request argument supplied: stream_options"), kJson);
    return;
  }

  const Answer answer = make_answer(controls, read_conversation(body));
  // Streaming is the default: only an explicit false turns it off, so a missing, null or true
  // value streams.
  const bool streamed = !(body.contains("stream") && body["stream"] == false);
  const auto created = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  response.set_header("x-request-id", "req_" + answer.id);
  response.set_header("Cache-Control", "no-cache");

  if (dialect == Dialect::OpenAi) {
    openai::Options options{model, false, created};
    if (body.contains("stream_options") && body["stream_options"].is_object()) {
      options.include_usage = body["stream_options"].value("include_usage", false);
    }
    if (streamed) {
      auto events = openai::stream_events(answer, options);
      if (controls.error_event) {
        events = cut_by_error_event(std::move(events), openai::stream_error_event());
      }
      send_script(context, stream_script(events, controls), kEventStream, std::nullopt, started,
                  response);
    } else {
      send_whole_body(context, openai::completion_body(answer, options), answer, controls, started,
                      response);
    }
    return;
  }
  if (streamed) {
    auto events = anthropic::stream_events(answer, model);
    if (controls.error_event) {
      events = cut_by_error_event(std::move(events), anthropic::stream_error_event());
    }
    send_script(context, stream_script(events, controls), kEventStream, std::nullopt, started,
                response);
  } else {
    send_whole_body(context, anthropic::message_body(answer, model), answer, controls, started,
                    response);
  }
}

void handle_chat_completions(RouteContext& context, const httplib::Request& request,
                             httplib::Response& response) {
  handle_completion(context, request, response, Dialect::OpenAi);
}

void handle_messages(RouteContext& context, const httplib::Request& request,
                     httplib::Response& response) {
  handle_completion(context, request, response, Dialect::Anthropic);
}

void handle_list_requests(RouteContext& context, const httplib::Request&,
                          httplib::Response& response) {
  // Recorded bodies and headers are raw client bytes. dump() throws on invalid UTF-8 by default;
  // with replace, such bytes show up as U+FFFD.
  response.set_content(context.log.to_json().dump(2, ' ', false, json::error_handler_t::replace),
                       kJson);
}

void handle_clear_requests(RouteContext& context, const httplib::Request&,
                           httplib::Response& response) {
  context.log.clear();
  response.status = 204;
}

void handle_health(RouteContext&, const httplib::Request&, httplib::Response& response) {
  response.set_content(R"({"status":"ok"})", kJson);
}

void handle_preflight(RouteContext&, const httplib::Request& request, httplib::Response& response) {
  response.status = 204;
  response.set_header("Access-Control-Allow-Methods", "GET, POST, DELETE, OPTIONS");
  // Echoes whatever headers the browser asks for, so custom header names pass preflight with no
  // list to maintain.
  response.set_header("Access-Control-Allow-Headers",
                      request.get_header_value("Access-Control-Request-Headers"));
  response.set_header("Access-Control-Max-Age", "600");
}

void handle_unknown(RouteContext&, const httplib::Request& request, httplib::Response& response) {
  response.status = 404;
  response.set_content("velmora-sim: no route for " + request.method + " " + request.path +
                           " (POST .../chat/completions or .../v1/messages)\n",
                       "text/plain; charset=utf-8");
}

void handle_exception(const httplib::Request& request, httplib::Response& response,
                      std::exception_ptr failure) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  response.status = 500;
  response.set_content("velmora-sim: internal error while handling " + request.method + " " +
                           request.path + ": " + what + "\n",
                       "text/plain; charset=utf-8");
}

}  // namespace

// httplib tries a method's patterns in the order they were added and takes the first match, so the
// catch-all patterns must come last or they would swallow the completion routes. The handlers hold
// context by reference, so it must outlive their use.
void register_routes(httplib::Server& server, RouteContext& context) {
  const auto with_context = [&context](auto handler) {
    return [&context, handler](const httplib::Request& request, httplib::Response& response) {
      handler(context, request, response);
    };
  };
  server.set_default_headers({{"Access-Control-Allow-Origin", "*"}});
  server.set_exception_handler(handle_exception);

  // Not wrapped in recorded(), so a test that reads or clears the log, or polls health, doesn't
  // add entries of its own.
  server.Get("/__requests", with_context(handle_list_requests));
  server.Delete("/__requests", with_context(handle_clear_requests));
  server.Get("/__health", with_context(handle_health));

  server.Post(R"(.*/chat/completions)", recorded(context, handle_chat_completions));
  server.Get(R"(.*/chat/completions)", recorded(context, handle_chat_completions));
  server.Post(R"(.*/v1/messages)", recorded(context, handle_messages));
  server.Get(R"(.*/v1/messages)", recorded(context, handle_messages));
  server.Options(R"(.*)", with_context(handle_preflight));

  server.Get(R"(.*)", recorded(context, handle_unknown));
  server.Delete(R"(.*)", recorded(context, handle_unknown));
  server.Post(R"(.*)", recorded(context, handle_unknown));
  server.Put(R"(.*)", recorded(context, handle_unknown));
  server.Patch(R"(.*)", recorded(context, handle_unknown));
}

}  // namespace sim
