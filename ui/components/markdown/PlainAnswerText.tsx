/**
 * A stored answer's text before the Markdown chunk has arrived: its paragraphs (split at blank
 * lines) as the Markdown view draws plain prose, so most answers look the same once rendered and
 * keep their height. Markup shows as typed until then.
 */
export function PlainAnswerText({ text }: { text: string }) {
  const paragraphs = text.split(/\n\s*\n/).filter((paragraph) => paragraph.trim() !== "");
  return paragraphs.map((paragraph, index) => (
    <p
      key={index}
      data-testid="answer-plain"
      className="my-1.5 leading-relaxed break-words whitespace-pre-wrap text-primary"
    >
      {paragraph}
    </p>
  ));
}
