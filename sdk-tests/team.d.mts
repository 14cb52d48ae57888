// The types of team.mjs, for the suites written in TypeScript that set a team up too.
export interface RestCalls {
  must(
    expected: number,
    method: string,
    path: string,
    options?: { token?: string; body?: unknown },
  ): Promise<any>;
}

export interface UsageRecord {
  id: string;
  source: string;
  aiAccountId: number | null;
  tokens: Record<string, number>;
}

export class Team {
  constructor(service: RestCalls);
  owner: string;
  register(email: string, companyName: string): Promise<string>;
  signIn(email: string, password: string): Promise<string>;
  addMember(email: string, role: string): Promise<{ id: number; token: string }>;
  addAccount(name: string, aiType: string, usageScope: string, secret: string | null): Promise<number>;
  bind(aiAccountId: number, userId: number): Promise<number>;
  unbind(bindId: number): Promise<void>;
  relayKey(token: string, name?: string): Promise<string>;
  records(token: string): Promise<UsageRecord[]>;
}
