import type { CreatedMember } from '../../../api/team';
import { downloadText } from '../../../shell/download';

type Translate = (key: string, values?: Record<string, unknown>) => string;

const CSV_HEADER = ['email', 'display_name', 'password', 'role'];
const CSV_TYPE = 'text/csv;charset=utf-8';
const NEEDS_QUOTES = /[",\r\n]/;

export function csvField(value: string): string {
  return NEEDS_QUOTES.test(value) ? `"${value.replace(/"/g, '""')}"` : value;
}

function csvLine(fields: string[]): string {
  return `${fields.map(csvField).join(',')}\r\n`;
}

/** The member sign-in file: byte order mark, header, one line per member, CR LF after every line. */
export function memberCsv(members: CreatedMember[]): string {
  const lines = members.map((m) => csvLine([m.email, m.display_name ?? '', m.password, m.role ?? 'member']));
  return `\uFEFF${csvLine(CSV_HEADER)}${lines.join('')}`;
}

export function memberCopyText(member: CreatedMember, t: Translate): string {
  return t('team_page.created_copy_text', { account: member.email, password: member.password });
}

export function allMembersCopyText(members: CreatedMember[], t: Translate): string {
  return members.map((m) => memberCopyText(m, t)).join('\n');
}

export function downloadMemberCsv(members: CreatedMember[], fileName: string): void {
  downloadText(memberCsv(members), CSV_TYPE, fileName);
}
