/*
 * Builds the error outcomes, so that the wording of each description is kept in one place. The
 * kinds that concern an address share for_url, while libcurl's own message travels separately in
 * the detail field.
 */
#include "core/transfer_types.h"

namespace core {
namespace {

std::string for_url(std::string_view kind_text, std::string_view url) {
  std::string text(kind_text);
  text.append(" for url (").append(url).append(")");
  return text;
}

}  // namespace

Outcome builder_error() { return {OutcomeKind::kBuilderError, "builder error", {}}; }

Outcome builder_error_for(std::string_view url) {
  return {OutcomeKind::kBuilderError, for_url("builder error", url), {}};
}

Outcome send_error_for(std::string_view url, std::string detail) {
  return {OutcomeKind::kSendError, for_url("error sending request", url), std::move(detail)};
}

Outcome redirect_error_for(std::string_view url, std::string detail) {
  return {OutcomeKind::kRedirectError, for_url("error following redirect", url), std::move(detail)};
}

// Takes no URL, so the description is the same for every request and only the detail varies.
Outcome body_error(std::string detail) {
  return {OutcomeKind::kBodyError, "error decoding response body", std::move(detail)};
}

}  // namespace core
