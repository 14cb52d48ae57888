import { describe, expect, it } from 'vitest';
import type { CreatedMember } from '../../../api/team';
import { translate } from '../../../i18n';
import { allMembersCopyText, csvField, memberCsv, memberCopyText } from '../batch/credentials';

const HEADER = '\uFEFFemail,display_name,password,role\r\n';

describe('member sign-in CSV', () => {
  it.each([
    { name: 'plain field unchanged', value: 'Ann Lee', field: 'Ann Lee' },
    { name: 'comma is quoted', value: 'Lee, Ann', field: '"Lee, Ann"' },
    { name: 'quote is doubled inside quotes', value: 'Ann "A" Lee', field: '"Ann ""A"" Lee"' },
    { name: 'carriage return is quoted', value: 'a\rb', field: '"a\rb"' },
    { name: 'line feed is quoted', value: 'a\nb', field: '"a\nb"' },
    { name: 'empty stays empty', value: '', field: '' },
  ])('$name', ({ value, field }) => {
    expect(csvField(value)).toBe(field);
  });

  it.each([
    { name: 'no members: BOM and header only', members: [], file: HEADER },
    {
      name: 'role present, display name with comma',
      members: [{ email: 'a@x.io', display_name: 'Lee, Ann', password: 'p1', role: 'admin' }],
      file: `${HEADER}a@x.io,"Lee, Ann",p1,admin\r\n`,
    },
    {
      name: 'missing role and display name, quote in password',
      members: [
        { email: 'b@x.io', password: 'p"2' },
        { email: 'c@x.io', display_name: 'C', password: 'p3', role: 'member' },
      ],
      file: `${HEADER}b@x.io,,"p""2",member\r\nc@x.io,C,p3,member\r\n`,
    },
  ] as { name: string; members: CreatedMember[]; file: string }[])('$name', ({ members, file }) => {
    const text = memberCsv(members);
    expect(text).toBe(file);
    expect(text.endsWith('\r\n')).toBe(true);
  });
});

describe('copy texts', () => {
  const members: CreatedMember[] = [
    { email: 'a@x.io', password: 'pa' },
    { email: 'b@x.io', password: 'pb' },
  ];

  it('copies one member with three spaces before the password part', () => {
    expect(memberCopyText(members[0], translate)).toBe('账号：a@x.io   密码：pa');
  });

  it('copy all joins members by single line feeds, none after the last', () => {
    expect(allMembersCopyText(members, translate)).toBe('账号：a@x.io   密码：pa\n账号：b@x.io   密码：pb');
  });
});
