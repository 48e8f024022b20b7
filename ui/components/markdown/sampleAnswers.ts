// Answers with every kind of block the renderer handles, used by the view tests.

export const RICH_ANSWER = `# 排序算法对比

下面是 **三种** 常见排序的 *简要* 对比，含 \`inline code\` 与链接 [文档](https://example.com/docs)。

| 算法 | 平均复杂度 | 稳定 |
|:-----|:----------:|-----:|
| 快速排序 | $O(n \\log n)$ | 否 |
| 归并排序 | $O(n \\log n)$ | 是 |

## 代码

\`\`\`python
def quick_sort(xs):
    if len(xs) <= 1:
        return xs
    pivot, *rest = xs
    return quick_sort([x for x in rest if x < pivot]) + [pivot]
\`\`\`

\`\`\`
plain block without language
\`\`\`

$$
E = mc^2 + \\sum_{i=1}^{n} x_i
$$

1. 第一步
2. 第二步

3. 第三步（松散列表）

- [x] 已完成
- [ ] 未完成
- ~~删除线~~

> 引用的一段话，
> 跨两行。

---

    indented code block

### 小结

<b>HTML 不会被解释</b> 以及 [坏链接](javascript:alert(1))。最后一段没有换行结尾`;

export const LIST_MERGE_ANSWER = "1. a\n\n2. b\n\nplain\n\n- x\n- y\n\n- z\n\nend";

/** Blocks whose kind is only settled by later lines: setext headings, lazy quote lines. */
export const LATE_SETTLING_ANSWER =
  "intro\n\nTitle line\n===\n\n> quoted\nlazy line\n\nSub title\n---\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n+ p\n\n  continued\n\n10) ten\n\n11) eleven\n";
