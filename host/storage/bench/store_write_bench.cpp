// One coalesced save of a 2,000-round session store (about 20 MB of Chinese text) on the
// writer thread, against a plain write of the same bytes measured in the same run; plus the
// start-up read and the longest time a caller spends inside submit() while saves run.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "storage/store_files.h"
#include "storage/store_writer.h"

namespace {

using Clock = std::chrono::steady_clock;
using storage::StoreKey;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Compact envelope with `rounds` rounds, three answers each, Chinese text.
std::string make_store(int rounds, std::size_t answer_chars) {
  static const char* const kWords[] = {"模型", "速度", "回答", "对话", "测试", "文本", "数据",
                                       "流式", "输出", "比较", "延迟", "令牌", "质量", "结果"};
  std::mt19937 random(7);
  const auto chinese = [&](std::size_t chars) {
    std::string text;
    text.reserve(chars * 3);
    for (std::size_t i = 0; i < chars; i += 2) text += kWords[random() % std::size(kWords)];
    return text;
  };
  std::string out =
      R"({"state":{"sessions":[{"id":"bench-session","title":"基准","createdAt":0,"updatedAt":0,"rounds":[)";
  for (int r = 0; r < rounds; ++r) {
    if (r > 0) out += ',';
    out += R"({"id":"round-)" + std::to_string(r) + R"(","userMessage":")" + chinese(40) +
           R"(","timestamp":0,"responses":[)";
    for (int m = 0; m < 3; ++m) {
      if (m > 0) out += ',';
      out += R"({"llmId":"model-)" + std::to_string(m) + R"(","content":")" +
             chinese(answer_chars) +
             R"(","status":"done","error":null,"ttft":120,"totalTime":3000,"totalTokens":800,)"
             R"("currentTps":60,"avgTps":55,"speedDots":[{"color":"#4ade80"}]})";
    }
    out += "]}";
  }
  out += R"(]}],"currentSessionId":"bench-session"},"version":0})";
  return out;
}

double plain_write_ms(const std::filesystem::path& path, const std::string& text, bool sync) {
  const auto start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::size_t done = 0;
  while (fd >= 0 && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0 && sync) ::fsync(fd);
  if (fd >= 0) ::close(fd);
  return ms_since(start);
}

}  // namespace

int main() {
  constexpr int kRepeats = 5;
  char pattern[] = "/tmp/velmora-store-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path folder = pattern;
  const std::string store = make_store(2000, 1100);
  std::printf("store: 2000 rounds, %.1f MB\n", static_cast<double>(store.size()) / (1 << 20));

  // Baselines: the same bytes written in place, without and with fsync.
  std::vector<double> plain, plain_synced;
  for (int i = 0; i < kRepeats; ++i) {
    plain.push_back(plain_write_ms(folder / "plain.json", store, false));
    plain_synced.push_back(plain_write_ms(folder / "plain.json", store, true));
  }

  // Saves through the writer: from submit() to the completion callback.
  auto files = std::make_shared<storage::StoreFiles>(folder / "data");
  std::vector<double> saves;
  {
    storage::StoreWriter writer(files);
    for (int i = 0; i < kRepeats; ++i) {
      std::promise<double> finished;
      const auto start = Clock::now();
      writer.submit(StoreKey::Sessions, store,
                    [&](const storage::WriteResult&) { finished.set_value(ms_since(start)); });
      saves.push_back(finished.get_future().get());
    }

    // A caller submitting every 16 ms while saves run: how long does submit() hold it?
    // Each submit is paired with a baseline step (an uncontended lock and a small
    // allocation), so scheduling noise on a busy machine shows up in both columns.
    std::vector<double> submit_times, baseline_times;
    std::mutex baseline_mutex;
    for (int i = 0; i < 40; ++i) {
      std::string copy = store;  // the page builds a new text each time; not counted
      auto start = Clock::now();
      writer.submit(StoreKey::Sessions, std::move(copy));
      submit_times.push_back(ms_since(start));
      start = Clock::now();
      {
        std::lock_guard lock(baseline_mutex);
        auto small = std::make_shared<std::string>("x");
      }
      baseline_times.push_back(ms_since(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    writer.flush(std::chrono::seconds(60));
    const auto summary = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      char text[96];
      std::snprintf(text, sizeof text, "median %.3f, p95 %.3f, max %.3f ms", v[v.size() / 2],
                    v[v.size() * 95 / 100], v.back());
      return std::string(text);
    };
    std::printf("submit() while saving:   %s\n", summary(submit_times).c_str());
    std::printf("baseline step:           %s\n", summary(baseline_times).c_str());
  }

  // Start-up read with the damage check, against reading the bytes alone.
  std::vector<double> loads, plain_reads;
  for (int i = 0; i < kRepeats; ++i) {
    auto start = Clock::now();
    const storage::LoadedStores loaded = storage::StoreFiles(folder / "data").load();
    loads.push_back(ms_since(start));
    if (!loaded.at(StoreKey::Sessions).text) std::printf("load failed\n");
    start = Clock::now();
    std::string bytes;
    bytes.reserve(store.size());
    const int fd = ::open((folder / "plain.json").c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[1 << 16];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, n);
    if (fd >= 0) ::close(fd);
    plain_reads.push_back(ms_since(start));
  }

  const double base = median(plain);
  std::printf("plain write, no fsync (baseline):     %8.1f ms  1.00x\n", base);
  std::printf("plain write + fsync:                  %8.1f ms  %5.2fx\n", median(plain_synced),
              median(plain_synced) / base);
  std::printf("atomic save on the writer thread:     %8.1f ms  %5.2fx\n", median(saves),
              median(saves) / base);
  std::printf("start-up read + check (vs plain read): %7.1f ms  %5.2fx\n", median(loads),
              median(loads) / median(plain_reads));
  std::filesystem::remove_all(folder);
  return 0;
}
