// The history beside the stores: the process holding the store lock writes it (and imports the
// earlier sessions file); another one reads it and refuses writes with the lock's reason.
#include <gtest/gtest.h>

#include "startup.h"
#include "test_folder.h"

namespace velmora {
namespace {

using history::Json;
using storage_test::TestFolder;
using storage_test::write_file;

TEST(HistoryHost, TheLockHolderWritesTheHistoryAndOthersReadIt) {
  TestFolder folder;
  write_file(folder.path() / "store" / "velmora-sessions.json",
             R"({"state":{"sessions":[{"id":"s","title":"旧对话","createdAt":1,"updatedAt":1,)"
             R"("rounds":[]}],"currentSessionId":"s"},"version":0})");
  const auto writer_stores = storage::HostStores::open(folder.path());
  ASSERT_TRUE(writer_stores->writable());
  const history::StoreOptions writing = history_options(folder.path(), writer_stores);
  EXPECT_EQ(writing.folder, folder.path() / "store");
  EXPECT_FALSE(writing.read_only_reason.has_value());
  history::OpenReport writer_report;
  auto writer = std::move(history::HistoryStore::open(writing, writer_report).value());
  ASSERT_TRUE(writer_report.imported.has_value());
  EXPECT_EQ(writer->session_list().value()[0]["title"], "旧对话");

  const auto reader_stores = storage::HostStores::open(folder.path());  // the lock is taken
  ASSERT_FALSE(reader_stores->writable());
  const history::StoreOptions reading = history_options(folder.path(), reader_stores);
  EXPECT_EQ(reading.read_only_reason, reader_stores->read_only_reason());
  history::OpenReport reader_report;
  auto reader = std::move(history::HistoryStore::open(reading, reader_report).value());
  EXPECT_EQ(reader->session_list().value()[0]["title"], "旧对话");
  EXPECT_FALSE(reader->apply(Json::array()));

  EXPECT_EQ(history_options(folder.path(), nullptr).read_only_reason,
            std::string(storage::kNoStoresText));
}

}  // namespace
}  // namespace velmora
