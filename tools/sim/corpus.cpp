/*
 * Builds the simulated answer and reasoning texts by walking a fixed list of parts in a circle
 * until enough UTF-16 units have been collected. The seed modulo the list size picks the first
 * part, so equal arguments give equal text. Plain, emoji and reasoning text goes through
 * cycle_until, which cuts the result to length, while Markdown has its own loop in answer_text and
 * keeps whole sections.
 */
#include "corpus.h"

#include <array>
#include <string_view>

#include "text_units.h"

namespace sim {
namespace {

constexpr std::array<std::string_view, 16> kPlainSentences = {
    "清晨的江面上飘着一层薄雾，渡船慢慢靠岸，船夫把缆绳系在石桩上。",
    "茶要用刚烧开的水先温杯，再把茶叶放进去，第一泡只是为了醒茶。",
    "一座城市的性格，往往藏在它的小巷和早点铺子里，而不在高楼之间。",
    "衡量一个模型，不只看它答得对不对，还要看它多快开始回答、回答得是否稳定。",
    "秋天的稻田一片金黄，风吹过的时候，稻穗像波浪一样起伏。",
    "写程序的时候，先把问题拆小，再逐个解决，往往比一开始就追求完美更有效。",
    "图书馆里很安静，只能听见翻书的声音和偶尔的脚步声。",
    "山路蜿蜒向上，走到半山腰回头看，来时的村庄已经变成了一片小小的屋顶。",
    "网络传输中的数据被切成一个个小块，接收方必须按顺序把它们重新拼起来。",
    "下雨天适合读一本厚厚的小说，窗外的雨声正好做了背景音乐。",
    "老街上的钟表铺开了四十多年，店主能听出每一只表走得快还是慢。",
    "做实验时要把条件一次只改一个，否则就分不清是哪一个因素起了作用。",
    "傍晚的海边，潮水一层层退去，沙滩上留下了细细的纹路。",
    "好的说明文字应当简短清楚，让读者第一次读就能明白该怎么做。",
    "冬天的北方，屋里暖气很足，窗户上结着一层薄薄的冰花。",
    "速度和质量之间常常需要取舍，把两者放在一起比较，才能做出合适的选择。",
};

constexpr std::array<std::string_view, 8> kReasoningSentences = {
    "用户想要一个清楚的回答，我先想想问题的关键在哪里。",
    "可以从几个方面来回答：背景、做法和需要注意的地方。",
    "这里有一个容易混淆的地方，需要先把概念分开说明。",
    "我再检查一下前面的推理是否有漏洞，顺序是否合理。",
    "回答不宜太长，重点放在最有用的部分。",
    "如果举一个具体的例子，读者会更容易理解。",
    "最后再核对一遍数字和单位，避免前后不一致。",
    "好，思路已经清楚了，下面开始组织正式的回答。",
};

// Each section ends with a blank line and closes its own fences and math blocks, so sections can
// follow one another in any order.
constexpr std::array<std::string_view, 6> kMarkdownSections = {
    "## 速度对比\n\n"
    "下面的表格列出了三个模型在同一个问题上的表现，速度以 **tokens/s** 计：\n\n"
    "| 模型 | 首字延迟 | 平均速度 | 评价 |\n"
    "|:-----|-----:|-----:|:----:|\n"
    "| 甲 | 320 ms | 86 t/s | 极快 |\n"
    "| 乙 | 540 ms | 61 t/s | 快 |\n"
    "| 丙 | 910 ms | 23 t/s | 慢 |\n\n",
    "## 计算方法\n\n"
    "平均速度等于总 token 数除以总时间，例如 $v = \\frac{N}{t}$，其中 $N$ 是 token 数，"
    "$t$ 以秒计。估算时每 4 个字符算作一个 token：\n\n"
    "$$\n"
    "N \\approx \\frac{L_{\\text{utf16}}}{4}, \\qquad \\bar{v} = \\frac{1000 \\cdot "
    "N}{T_{\\text{ms}}}\n"
    "$$\n\n",
    "## 示例代码\n\n"
    "用 Python 统计一段文本的估算 token 数：\n\n"
    "```python\n"
    "def estimate_tokens(text: str) -> float:\n"
    "    # 按 UTF-16 码元计数，每 4 个算一个 token\n"
    "    units = len(text.encode(\"utf-16-le\")) // 2\n"
    "    return units / 4\n"
    "\n"
    "print(estimate_tokens(\"你好，world\"))  # 2.0\n"
    "```\n\n",
    "## 注意事项\n\n"
    "- 首字延迟包含网络往返和排队时间；\n"
    "- 速度会随回答长度变化，*短回答*的数字波动更大；\n"
    "- 比较时应使用同一个问题，例如 `同一段提示词`。\n\n"
    "> 提示：速度只是一方面，回答质量同样重要。\n\n",
    "## 复杂度\n\n"
    "对长度为 $n$ 的输入，逐块解析的总代价是 $O(n)$，而每次都重新解析全文则是 "
    "$O(n^2)$：\n\n"
    "$$\n"
    "\\sum_{k=1}^{n} k = \\frac{n(n+1)}{2}\n"
    "$$\n\n",
    "## 配置示例\n\n"
    "```json\n"
    "{\n"
    "  \"provider\": \"openai\",\n"
    "  \"model\": \"sim-fast\",\n"
    "  \"temperature\": 0.7\n"
    "}\n"
    "```\n\n"
    "1. 打开模型设置；\n"
    "2. 填入地址和模型名；\n"
    "3. 保存后发送一条消息。\n\n",
};

// Emoji of every width: single code points, skin tones, ZWJ families, flags, keycaps, and CJK and
// accented Latin between them, so multi-byte characters fall on every kind of boundary.
constexpr std::array<std::string_view, 10> kEmojiSentences = {
    "你好 👋 世界 🌍！",
    "火箭 🚀 起飞，星星 ✨ 闪烁。",
    "一家人 👨‍👩‍👧‍👦 在公园 🌳 野餐 🍉。",
    "旗帜：🇨🇳 🇯🇵 🇫🇷 🇧🇷。",
    "点赞 👍🏽 和鼓掌 👏🏿！",
    "Café crème, naïve façade, señor 😀。",
    "数字键 1️⃣ 2️⃣ 3️⃣ 与符号 ©️ ®️。",
    "天气 ☀️ → 🌧️ → ⛈️ → 🌈。",
    "小猫 🐱 追着毛线球 🧶 跑来跑去。",
    "𠀀𠀁𠀂 是扩展区汉字，😂🤣 是表情。",
};

// Counts in UTF-16 units, not bytes: a common Chinese character is one unit but three bytes in
// UTF-8. A seed of 18 with 16 parts starts at index 2. A paragraph_every of 0 gives one unbroken
// paragraph.
template <std::size_t N>
std::string cycle_until(const std::array<std::string_view, N>& parts, std::size_t units,
                        std::uint64_t seed, std::size_t paragraph_every) {
  std::string text;
  std::size_t length = 0;
  std::size_t index = seed % N;
  std::size_t count = 0;
  while (length < units) {
    text += parts[index];
    length += utf16_length(parts[index]);
    index = (index + 1) % N;
    // The test for 0 comes first and keeps the modulo from dividing by zero. The two line feeds of
    // a break count as two units, so length keeps matching text.
    if (paragraph_every > 0 && ++count % paragraph_every == 0) {
      text += "\n\n";
      length += 2;
    }
  }
  // The last part may overshoot, so the surplus is cut off here. With units at 0 the loop is
  // skipped and the text is empty.
  return std::string(take_units(text, units));
}

}  // namespace

std::string answer_text(AnswerKind kind, std::size_t tokens, std::uint64_t seed) {
  const std::size_t units = tokens * kUnitsPerToken;
  switch (kind) {
    case AnswerKind::Plain:
      return cycle_until(kPlainSentences, units, seed, 4);
    case AnswerKind::Emoji:
      return cycle_until(kEmojiSentences, units, seed, 3);
    // The 8-unit title is always there. With 4 units per token, 2 tokens ask for 8 units and get
    // just the title, while 3 tokens ask for 12 and get one whole section after it. Cutting to
    // length could leave a fence or table open.
    case AnswerKind::Markdown: {
      std::string text = "# 模拟回答\n\n";
      std::size_t length = utf16_length(text);
      std::size_t index = seed % kMarkdownSections.size();
      while (length < units) {
        text += kMarkdownSections[index];
        length += utf16_length(kMarkdownSections[index]);
        index = (index + 1) % kMarkdownSections.size();
      }
      return text;
    }
  }
  return {};
}

std::string reasoning_text(std::size_t tokens, std::uint64_t seed) {
  return cycle_until(kReasoningSentences, tokens * kUnitsPerToken, seed, 0);
}

}  // namespace sim
