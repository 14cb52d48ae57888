import { useEffect } from 'react';
import { listAiAccounts } from '../../api/aiAccounts';
import { getStoredUser } from '../../api/storage';
import { listSubUsers } from '../../api/team';
import { browserUtcOffset, getTeamUsage, type TeamUsage } from '../../api/usage';
import { useViewLoad } from '../../shell/useViewLoad';
import type { Span } from './span';

/** Names are read from the first page of each list; ids past it show as numbers. */
const NAME_PAGE_SIZE = 100;

export interface TeamFigures {
  usage: TeamUsage;
  memberNames: Map<string, string>;
  accountNames: Map<string, string>;
}

export interface TeamUsageData extends TeamFigures {
  loading: boolean;
  failed: boolean;
}

const NO_FIGURES: TeamFigures = { usage: {}, memberNames: new Map(), accountNames: new Map() };

async function fetchTeamFigures(span: Span): Promise<TeamFigures> {
  const [usage, members, accounts] = await Promise.all([
    getTeamUsage(span.from, span.to, browserUtcOffset(new Date(span.from * 1000))),
    listSubUsers(1, NAME_PAGE_SIZE),
    listAiAccounts({ page: 1, size: NAME_PAGE_SIZE }),
  ]);
  // The member list leaves out its reader, whose own records count too.
  const self = getStoredUser();
  const memberNames = new Map((members?.items ?? []).map((m) => [String(m.id), m.display_name || m.email]));
  if (self?.id !== undefined) memberNames.set(String(self.id), self.display_name || self.email || String(self.id));
  return {
    usage,
    memberNames,
    accountNames: new Map((accounts?.items ?? []).map((a) => [String(a.id), a.name])),
  };
}

/** Loads the team's sums with the names of its members and accounts, each time a span is set. */
export function useTeamUsage(span: Span): TeamUsageData {
  const { data, failed, loading, load } = useViewLoad(NO_FIGURES);
  useEffect(() => {
    void load(`${span.from}/${span.to}`, () => fetchTeamFigures(span));
  }, [span, load]);
  return { ...data, failed, loading };
}
