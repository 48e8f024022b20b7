import type { LucideIcon } from "lucide-react";

interface MetricItemProps {
  icon: LucideIcon;
  label: string;
  value: string;
}

/** One figure of a card's metrics row. */
export function MetricItem({ icon: Icon, label, value }: MetricItemProps) {
  return (
    <span data-figure={label} className="flex items-center gap-1 text-[11px]">
      <Icon size={11} className="text-muted" />
      <span className="text-muted">{label}</span>
      <span className="font-mono font-medium text-primary">{value}</span>
    </span>
  );
}
