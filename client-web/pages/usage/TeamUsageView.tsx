import { BarChart } from '@mantine/charts';
import { Box, SimpleGrid, Skeleton, Table, Text } from '@mantine/core';
import { useTranslation } from 'react-i18next';
import { TOKEN_KINDS, tokenCount, type UsageSums } from '../../api/usage';
import { groupedNumber } from '../../shell/localTime';
import { daysOf, type Span } from './span';
import type { TeamUsageData } from './useTeamUsage';

// Reasoning tokens are part of the output ones, so the chart stacks the other four only.
const CHARTED_KINDS = ['input', 'cached', 'cacheWrite', 'output'] as const;
const CHART_COLORS = ['indigo.6', 'teal.6', 'yellow.6', 'grape.6'];

interface SumRow extends UsageSums {
  key: string;
  name: string;
}

function SumTable({ titleKey, nameKey, rows, testId }: { titleKey: string; nameKey: string; rows: SumRow[]; testId: string }) {
  const { t } = useTranslation();
  return (
    <Box className="qv-card" p="lg" data-testid={testId}>
      <Text component="h2" fw={600} size="lg" mb="sm">
        {t(titleKey)}
      </Text>
      <div className="qv-usage-scroll">
        <Table striped miw={760}>
          <Table.Thead>
            <Table.Tr>
              <Table.Th>{t(nameKey)}</Table.Th>
              <Table.Th ta="right">{t('team_usage.th_count')}</Table.Th>
              {TOKEN_KINDS.map((kind) => (
                <Table.Th key={kind} ta="right" style={{ whiteSpace: 'nowrap' }}>
                  {t(`codex_usage.th_${kind}`)}
                </Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            {rows.length === 0 ? (
              <Table.Tr>
                <Table.Td colSpan={2 + TOKEN_KINDS.length} ta="center" c="var(--qv-text-secondary)">
                  {t('team_usage.empty')}
                </Table.Td>
              </Table.Tr>
            ) : (
              rows.map((row) => (
                <Table.Tr key={row.key} data-testid="team-usage-row">
                  <Table.Td>{row.name}</Table.Td>
                  <Table.Td ta="right">{groupedNumber(row.count ?? 0)}</Table.Td>
                  {TOKEN_KINDS.map((kind) => (
                    <Table.Td key={kind} ta="right">
                      {groupedNumber(tokenCount(row.tokens, kind))}
                    </Table.Td>
                  ))}
                </Table.Tr>
              ))
            )}
          </Table.Tbody>
        </Table>
      </div>
    </Box>
  );
}

/** Every day of the span, those without records at zero. */
function DayChart({ days, span }: { days: NonNullable<TeamUsageData['usage']['byDay']>; span: Span }) {
  const { t } = useTranslation();
  const byDay = new Map(days.map(({ day, tokens }) => [day, tokens]));
  const data = daysOf(span).map((day) => ({
    day,
    ...Object.fromEntries(CHARTED_KINDS.map((kind) => [kind, tokenCount(byDay.get(day), kind)])),
  }));
  return (
    <Box className="qv-card" p="lg" data-testid="team-usage-chart">
      <Text component="h2" fw={600} size="lg" mb="sm">
        {t('team_usage.by_day')}
      </Text>
      <div role="img" aria-label={t('team_usage.chart_label')}>
        <BarChart
          h={260}
          data={data}
          dataKey="day"
          type="stacked"
          withLegend
          valueFormatter={groupedNumber}
          series={CHARTED_KINDS.map((kind, index) => ({ name: kind, label: t(`codex_usage.th_${kind}`), color: CHART_COLORS[index] }))}
        />
      </div>
    </Box>
  );
}

/** The team's usage for a span: the day chart, then the sums by member, AI account and model. */
export function TeamUsageView({ figures, span }: { figures: TeamUsageData; span: Span }) {
  const { t } = useTranslation();
  const { usage, memberNames, accountNames, loading, failed } = figures;
  if (loading) return <Skeleton h={260} data-testid="team-usage-placeholder" />;
  if (failed) {
    return (
      <Text ta="center" c="var(--qv-text-secondary)" data-testid="team-usage-failed">
        {t('common.load_failed')}
      </Text>
    );
  }
  const members = (usage.byMember ?? []).map((row) => ({
    ...row,
    key: String(row.userId),
    name: memberNames.get(String(row.userId)) ?? t('team_usage.removed_member', { id: row.userId }),
  }));
  const accounts = (usage.byAiAccount ?? []).map((row) => ({
    ...row,
    key: String(row.aiAccountId),
    name:
      row.aiAccountId === null
        ? t('team_usage.no_account')
        : accountNames.get(String(row.aiAccountId)) ?? t('team_usage.unknown_account', { id: row.aiAccountId }),
  }));
  const models = (usage.byModel ?? []).map((row) => ({ ...row, key: row.model, name: row.model || t('team_usage.no_model') }));
  return (
    <SimpleGrid cols={1} spacing="md" data-testid="team-usage">
      <DayChart days={usage.byDay ?? []} span={span} />
      <SumTable titleKey="team_usage.by_member" nameKey="team_usage.th_member" rows={members} testId="team-usage-members" />
      <SumTable titleKey="team_usage.by_account" nameKey="team_usage.th_ai_account" rows={accounts} testId="team-usage-accounts" />
      <SumTable titleKey="team_usage.by_model" nameKey="codex_usage.th_model" rows={models} testId="team-usage-models" />
    </SimpleGrid>
  );
}
