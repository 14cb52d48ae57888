import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { useLocation } from 'react-router-dom';
import { getMyPermissions, type AllowedActions } from '../api/permissions';
import type { MemberRole } from '../api/team';

export type YesNoAction = 'manage_members' | 'manage_ai_accounts' | 'view_usage' | 'view_team_usage' | 'view_events' | 'delete_account';
type RoleAction = 'change_members' | 'change_roles' | 'invite_roles';

const ROLE_ACTIONS: RoleAction[] = ['change_members', 'change_roles', 'invite_roles'];
const YES_NO_ACTIONS: YesNoAction[] = ['manage_members', 'manage_ai_accounts', 'view_usage', 'view_team_usage', 'view_events', 'delete_account'];

/** An answer whose every member has its type; anything else counts as unreadable. */
function readable(answer: unknown): answer is AllowedActions {
  if (answer === null || typeof answer !== 'object') return false;
  const record = answer as Record<string, unknown>;
  return (
    typeof record.role === 'string' &&
    YES_NO_ACTIONS.every((action) => typeof record[action] === 'boolean') &&
    ROLE_ACTIONS.every((action) => Array.isArray(record[action]))
  );
}

export interface Allowed {
  /** The first answer has come or could not be read; until then pages wait. */
  settled: boolean;
  /** The service's answer; undefined when it could not be read, and then everything is offered. */
  actions: AllowedActions | undefined;
  may: (action: YesNoAction) => boolean;
  mayOn: (action: RoleAction, role: MemberRole) => boolean;
  /** The user is known to be a plain member of the team. */
  isMember: boolean;
  /** Setting an AI account's credential: the owner's alone, for it decides where a team secret goes. */
  maySetCredentials: boolean;
}

export function allowedFrom(actions: AllowedActions | undefined, settled = true): Allowed {
  return {
    settled,
    actions,
    may: (action) => actions?.[action] ?? true,
    mayOn: (action, role) => actions?.[action].includes(role) ?? true,
    isMember: actions?.role === 'member',
    maySetCredentials: actions === undefined || actions.role === 'owner',
  };
}

// Outside the signed-in frame (a page drawn on its own) nothing is known, so everything is offered.
const AllowedContext = createContext<Allowed>(allowedFrom(undefined));

/** What the user may do: the pages offer a control only where the service would carry it out. */
export function useAllowed(): Allowed {
  return useContext(AllowedContext);
}

interface Reading {
  settled: boolean;
  actions: AllowedActions | undefined;
}

/**
 * Reads what the user may do when the signed-in area opens and again on every change of page, so
 * that a role changed meanwhile shows at the next page. A failed read keeps the last answer; with
 * none, everything is offered (the service still refuses what it must).
 */
function usePermissionReading(): Reading {
  const { pathname } = useLocation();
  const [reading, setReading] = useState<Reading>({ settled: false, actions: undefined });
  useEffect(() => {
    let current = true;
    getMyPermissions().then(
      (answer) => {
        if (current) setReading({ settled: true, actions: readable(answer) ? answer : undefined });
      },
      () => {
        if (current) setReading((last) => ({ settled: true, actions: last.actions }));
      },
    );
    return () => {
      current = false;
    };
  }, [pathname]);
  return reading;
}

/** Provides what the user may do to the signed-in area. */
export function AllowedProvider({ children }: { children: ReactNode }) {
  const { settled, actions } = usePermissionReading();
  const allowed = useMemo(() => allowedFrom(actions, settled), [actions, settled]);
  return <AllowedContext.Provider value={allowed}>{children}</AllowedContext.Provider>;
}
