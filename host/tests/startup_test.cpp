/*
 * Checks three building blocks of the host: state registered once per type, the fatal startup
 * exit, and a responder that delivers a single answer. Registration returns either the shared
 * state or an error text, and later lookups by type reach the same object.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host_managed_state.h"
#include "shell/command.h"
#include "shell/managed_state.h"

namespace {

TEST(ManagedState, SecondRegistrationOfTheHostStateFailsWithTheShellText) {
  shell::ManagedState managed;
  const auto first = velmora::register_host_state(managed);
  ASSERT_TRUE(first);
  const auto second = velmora::register_host_state(managed);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "state for type 'velmora::HostManagedState' is already being managed");
  // The first registration stays, and handlers get that same set.
  EXPECT_EQ(managed.get<velmora::HostManagedState>()->cancelled, first.value());
}

TEST(ManagedState, OneInstancePerTypeSharedWithEveryone) {
  struct Counter {
    int value = 0;
  };
  shell::ManagedState managed;
  EXPECT_EQ(managed.get<Counter>(), nullptr);
  ASSERT_TRUE(managed.manage(std::make_shared<Counter>()));
  // The write goes through one lookup and the read through another, so a registry that handed out
  // copies would fail here.
  managed.get<Counter>()->value = 3;
  EXPECT_EQ(managed.get<Counter>()->value, 3);
  EXPECT_TRUE(managed.manage(std::make_shared<int>(1)));  // another type is independent
}

TEST(Startup, FailureExitsWithStatus101AndTheMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // other tests may have started threads
  // The exit happens in a child process, and the message is matched against its standard error.
  EXPECT_EXIT(velmora::fail_startup("Velmora 应用启动失败: no display"),
              testing::ExitedWithCode(101), "Velmora 应用启动失败: no display");
}

TEST(Responder, AnswersExactlyOnce) {
  int calls = 0;
  std::string last;
  shell::Responder responder([&](bool ok, std::string payload) {
    ++calls;
    last = (ok ? "ok:" : "error:") + payload;
  });
  // Copies share the answered state: once the copy resolves, the original's reject is dropped and
  // calls stays at 1.
  shell::Responder copy = responder;
  copy.resolve(nullptr);
  responder.reject("late");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, "ok:null");
  EXPECT_TRUE(responder.answered());
}

}  // namespace
