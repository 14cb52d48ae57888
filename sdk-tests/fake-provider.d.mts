// The types of fake-provider.mjs, for the suites written in TypeScript that start it too.
export interface ReceivedCall {
  method: string;
  path: string;
  headers: Record<string, string | undefined>;
}

export const usage: { chat: Record<string, unknown>; response: Record<string, unknown>; message: Record<string, unknown> };
export const tokens: Record<'chat' | 'response' | 'message', Record<string, number>>;
export function collect<T>(stream: AsyncIterable<T>): Promise<T[]>;

export class FakeProvider {
  received: ReceivedCall[];
  sent: Array<{ path: string; status: number; events?: unknown[]; body?: string }>;
  start(): Promise<string>;
  stop(): Promise<void>;
}
