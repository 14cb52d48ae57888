// The REST calls that set a team up on the real service: an owner who registers, members,
// shared accounts with the team's credential, binds, relay keys, and the usage records a user
// reads back.
export class Team {
  constructor(service) {
    this.service = service;
  }

  async register(email, companyName) {
    this.owner = (
      await this.service.must(201, 'POST', '/api/v1/auth/register', {
        body: { email, password: 'owner-password-1', company_name: companyName },
      })
    ).token;
    return this.owner;
  }

  async signIn(email, password) {
    return (await this.service.must(200, 'POST', '/api/v1/auth/login', { body: { email, password } }))
      .token;
  }

  // A member (or an admin) of the owner's team, signed in: `{id, token}`.
  async addMember(email, role) {
    const password = 'member-password-1';
    const { user } = await this.service.must(201, 'POST', '/api/v1/sub-users', {
      token: this.owner,
      body: { email, password },
    });
    if (role === 'admin') {
      await this.service.must(200, 'PATCH', `/api/v1/sub-users/${user.id}/role`, {
        token: this.owner,
        body: { role },
      });
    }
    return { id: user.id, token: await this.signIn(email, password) };
  }

  // An account of the team, with the team's credential `secret` when one is given.
  async addAccount(name, aiType, usageScope, secret) {
    const { aiAccount } = await this.service.must(201, 'POST', '/api/v1/ai-accounts', {
      token: this.owner,
      body: { name, account: `${name}@example.com`, aiType, usageScope },
    });
    if (secret) {
      await this.service.must(200, 'PUT', `/api/v1/ai-accounts/${aiAccount.id}/credential`, {
        token: this.owner,
        body: { secret, kind: 'API_KEY' },
      });
    }
    return aiAccount.id;
  }

  async bind(aiAccountId, userId) {
    return (
      await this.service.must(201, 'POST', '/api/v1/user-ai-account-binds', {
        token: this.owner,
        body: { aiAccountId, userId },
      })
    ).bind.id;
  }

  async unbind(bindId) {
    await this.service.must(200, 'DELETE', `/api/v1/user-ai-account-binds/${bindId}`, {
      token: this.owner,
    });
  }

  async relayKey(token, name = 'laptop') {
    return (await this.service.must(201, 'POST', '/api/v1/relay-keys', { token, body: { name } })).key;
  }

  // The user's usage records of the last hour, newest first.
  async records(token) {
    const now = Math.floor(Date.now() / 1000);
    const span = `from=${now - 3600}&to=${now + 60}`;
    return (await this.service.must(200, 'GET', `/api/v1/usage/records?${span}`, { token })).items;
  }
}
