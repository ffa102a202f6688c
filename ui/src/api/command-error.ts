/** A failed command as the screens see it; `fields` maps input names to messages. */
export class CommandError extends Error {
  kind: string;
  fields: Record<string, string>;

  constructor(message: string, kind = "error", fields: Record<string, string> = {}) {
    super(message);
    this.kind = kind;
    this.fields = fields;
  }
}

/** The failure's messages by field, for a form to show; a failure without any goes to `otherwise` whole. */
export function fieldErrors(failure: unknown, otherwise: (message: string) => void): Record<string, string> {
  const error = toCommandError(failure);
  if (Object.keys(error.fields).length === 0) otherwise(error.message);
  return error.fields;
}

export function toCommandError(value: unknown): CommandError {
  if (value instanceof CommandError) return value;
  if (typeof value === "object" && value !== null && "message" in value) {
    const { message, kind, fields } = value as { message: unknown; kind?: unknown; fields?: unknown };
    return new CommandError(
      String(message),
      kind === null || kind === undefined ? "error" : String(kind),
      fields === null || fields === undefined ? {} : (fields as Record<string, string>),
    );
  }
  if (typeof value === "string") return new CommandError(value);
  return new CommandError("Something went wrong");
}
