#include "secret_store.h"

#include <libsecret/secret.h>

#include <string.h>

#include "common/glib_handles.h"

namespace keystore {
namespace {

using common::GErrorPtr;
using common::GMainContextPtr;
using common::GObjectPtr;
using common::GSourcePtr;

const SecretSchema* data_key_schema() {
  static const SecretSchema schema = {
      .name = "com.velmora.app.DataKey",
      .flags = SECRET_SCHEMA_NONE,
      .attributes = {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      .reserved = 0,
      .reserved1 = nullptr,
      .reserved2 = nullptr,
      .reserved3 = nullptr,
      .reserved4 = nullptr,
      .reserved5 = nullptr,
      .reserved6 = nullptr,
      .reserved7 = nullptr,
  };
  return &schema;
}

constexpr const char* kPurpose = "data-key";

// The context every Secret Service call runs on. libsecret keeps its connection to the service
// for the process's life, bound to the context of the first call; one context for all calls
// keeps that connection's sources on a context that is iterated again at the next call.
GMainContext* secret_context() {
  static const common::GMainContextPtr context{g_main_context_new()};
  return context.get();
}

// Runs one asynchronous libsecret call on the private context until it completes or the timeout
// cancels it. `start` begins the call with the cancellable and the completion callback; `finish`
// collects its result and runs inside that callback.
template <typename Finish>
void run_with_timeout(std::chrono::milliseconds timeout,
                      void (*start)(GCancellable*, GAsyncReadyCallback, gpointer, void*),
                      void* start_data, Finish finish) {
  GMainContext* context = secret_context();
  g_main_context_push_thread_default(context);
  {
    auto cancellable = common::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
    common::GSourcePtr timer{g_timeout_source_new(static_cast<guint>(timeout.count()))};
    g_source_set_callback(
        timer.get(),
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<GCancellable*>(data));
          return G_SOURCE_REMOVE;
        },
        cancellable.get(), nullptr);
    g_source_attach(timer.get(), context);

    struct Call {
      Finish* finish;
      bool done = false;
    } call{&finish};
    start(
        cancellable.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Call*>(data);
          (*pending->finish)(result);
          pending->done = true;
        },
        &call, start_data);
    while (!call.done) g_main_context_iteration(context, TRUE);
  }
  g_main_context_pop_thread_default(context);
}

}  // namespace

SecretLookup lookup_data_key_secret(std::chrono::milliseconds timeout) {
  SecretLookup lookup;
  run_with_timeout(
      timeout,
      [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer call, void*) {
        secret_password_lookup(data_key_schema(), cancellable, done, call, "purpose", kPurpose,
                               nullptr);
      },
      nullptr,
      [&lookup](GAsyncResult* result) {
        GError* raw_error = nullptr;
        gchar* secret = secret_password_lookup_finish(result, &raw_error);
        common::GErrorPtr error{raw_error};
        if (error) {
          lookup.outcome = SecretOutcome::unavailable;
        } else if (secret == nullptr) {
          lookup.outcome = SecretOutcome::not_found;
        } else {
          lookup.outcome = SecretOutcome::found;
          lookup.secret = secret;
          secret_password_free(secret);  // wipes before freeing
        }
      });
  return lookup;
}

bool store_data_key_secret(const std::string& secret, std::chrono::milliseconds timeout) {
  bool stored = false;
  run_with_timeout(
      timeout,
      [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer call, void* text) {
        secret_password_store(data_key_schema(), SECRET_COLLECTION_DEFAULT, "Velmora data key",
                              static_cast<const std::string*>(text)->c_str(), cancellable, done,
                              call, "purpose", kPurpose, nullptr);
      },
      const_cast<std::string*>(&secret),
      [&stored](GAsyncResult* result) {
        GError* raw_error = nullptr;
        stored = secret_password_store_finish(result, &raw_error) != FALSE;
        common::GErrorPtr error{raw_error};
      });
  return stored;
}

bool clear_data_key_secret(std::chrono::milliseconds timeout) {
  bool answered = false;
  run_with_timeout(
      timeout,
      [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer call, void*) {
        secret_password_clear(data_key_schema(), cancellable, done, call, "purpose", kPurpose,
                              nullptr);
      },
      nullptr,
      [&answered](GAsyncResult* result) {
        GError* raw_error = nullptr;
        secret_password_clear_finish(result, &raw_error);
        common::GErrorPtr error{raw_error};
        answered = !error;
      });
  return answered;
}

}  // namespace keystore
