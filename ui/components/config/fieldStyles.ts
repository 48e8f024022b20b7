const TEXT_FIELD_SHAPE =
  "w-full rounded-lg border bg-hover px-3 py-2 text-sm outline-none placeholder:text-muted";

/** The text-field look shared by every input and text area of the model dialog. */
export const TEXT_FIELD = `${TEXT_FIELD_SHAPE} border-subtle text-primary focus:border-accent/40`;

/** The same field while its content is not valid. */
export const TEXT_FIELD_INVALID = `${TEXT_FIELD_SHAPE} border-danger/50 text-danger-text focus:border-danger/70`;

export const FIELD_LABEL = "mb-1.5 block text-xs text-muted";
