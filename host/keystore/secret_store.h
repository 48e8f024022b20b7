// The data key's entry in the per-user Secret Service (libsecret). Every call is asynchronous
// underneath and cancelled after `timeout`: with a locked keyring the service may open a
// password prompt and never answer, so a silent service counts as unavailable.
#pragma once

#include <chrono>
#include <string>

namespace keystore {

enum class SecretOutcome {
  found,        // the entry exists; its text is in `secret`
  not_found,    // the service answered and holds no entry
  unavailable,  // no service, an error, or no answer in time
};

struct SecretLookup {
  SecretOutcome outcome = SecretOutcome::unavailable;
  std::string secret;  // key material: wiped by the caller after use
};

// Each call runs a private main context on the calling thread until the answer or the timeout,
// so it never dispatches other sources of the thread's default context. Calls come from one
// thread at a time (start-up).
SecretLookup lookup_data_key_secret(std::chrono::milliseconds timeout);
// Stores (or replaces) the entry; true when the service confirmed it.
bool store_data_key_secret(const std::string& secret, std::chrono::milliseconds timeout);
// Removes the entry (used by tests to start clean); true when the service answered.
bool clear_data_key_secret(std::chrono::milliseconds timeout);

}  // namespace keystore
