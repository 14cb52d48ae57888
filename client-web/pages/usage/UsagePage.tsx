import { Box, Button, Group, SimpleGrid, Skeleton, Stack, Table, Text, TextInput, Title } from '@mantine/core';
import { IconChartBar, IconSearch } from '@tabler/icons-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { TOKEN_KINDS, tokenCount, USAGE_RECORDS_LIMIT, type UsageRecord, type UsageSummary } from '../../api/usage';
import { LineTabs } from '../../shell/LineTabs';
import { useAllowed } from '../../shell/permissions';
import { useStoredUser } from '../../shell/useStoredUser';
import { groupedNumber, localDateTime } from '../../shell/localTime';
import { checkSpan, dayText, INITIAL_SPAN_DAYS, spanOf, type Span, type SpanErrors } from './span';
import { TeamUsageView } from './TeamUsageView';
import { useMyBudget } from './useMyBudget';
import { useTeamUsage } from './useTeamUsage';
import { useUsage } from './useUsage';
import './usage.css';

const COLUMN_COUNT = 3 + TOKEN_KINDS.length;
const PLACEHOLDER_WIDTHS = ['90%', '82%', '74%', '66%'];

function DateField({ label, value, min, max, error, onChange, testId }: {
  label: string;
  value: string;
  min?: string;
  max?: string;
  error?: string;
  onChange: (value: string) => void;
  testId: string;
}) {
  return (
    <TextInput
      type="date"
      w={180}
      label={label}
      value={value}
      min={min || undefined}
      max={max || undefined}
      error={error}
      onChange={(e) => onChange(e.currentTarget.value)}
      data-testid={testId}
    />
  );
}

function SummaryCard({ label, value, loading }: { label: string; value: number; loading: boolean }) {
  return (
    <Box className="qv-card" p="lg" data-testid="usage-card">
      <Text size="xs" c="var(--qv-text-muted)">
        {label}
      </Text>
      {loading ? (
        <Skeleton h={26} w="70%" mt={4} />
      ) : (
        <Text size="xl" fw={600} c="var(--qv-text-primary)" data-testid="usage-card-value">
          {groupedNumber(value)}
        </Text>
      )}
    </Box>
  );
}

function SummaryCards({ summary, loading }: { summary?: UsageSummary; loading: boolean }) {
  const { t } = useTranslation();
  return (
    <SimpleGrid cols={{ base: 2, sm: 3, lg: 6 }} spacing="lg">
      {TOKEN_KINDS.map((kind) => (
        <SummaryCard key={kind} label={t(`codex_usage.card_${kind}`)} value={tokenCount(summary?.tokens, kind)} loading={loading} />
      ))}
      <SummaryCard label={t('codex_usage.card_count')} value={summary?.count ?? 0} loading={loading} />
    </SimpleGrid>
  );
}

function RecordRow({ record, account }: { record: UsageRecord; account: string }) {
  return (
    <Table.Tr data-testid="usage-row">
      <Table.Td style={{ whiteSpace: 'nowrap' }}>{localDateTime(record.occurredAt)}</Table.Td>
      <Table.Td>{account}</Table.Td>
      <Table.Td>{record.model || '-'}</Table.Td>
      {TOKEN_KINDS.map((kind) => (
        <Table.Td key={kind} ta="right">
          {groupedNumber(tokenCount(record.tokens, kind))}
        </Table.Td>
      ))}
    </Table.Tr>
  );
}

interface RecordsProps {
  records: UsageRecord[];
  total: number;
  loading: boolean;
  failed: boolean;
}

function RecordsBody({ records, loading, failed, account }: Omit<RecordsProps, 'total'> & { account: string }) {
  const { t } = useTranslation();
  if (loading && records.length === 0) {
    return (
      <Table.Tr>
        <Table.Td colSpan={COLUMN_COUNT}>
          <Stack gap="xs" data-testid="usage-placeholder">
            {PLACEHOLDER_WIDTHS.map((width) => (
              <Skeleton key={width} h={16} w={width} />
            ))}
          </Stack>
        </Table.Td>
      </Table.Tr>
    );
  }
  if (loading) return null;
  if (records.length === 0) {
    return (
      <Table.Tr>
        <Table.Td colSpan={COLUMN_COUNT} ta="center" fw={500} c="var(--qv-text-secondary)" data-testid="usage-empty">
          {t(failed ? 'common.load_failed' : 'codex_usage.empty')}
        </Table.Td>
      </Table.Tr>
    );
  }
  return (
    <>
      {records.map((record) => (
        <RecordRow key={record.id} record={record} account={account} />
      ))}
    </>
  );
}

function RecordsCard({ records, total, loading, failed }: RecordsProps) {
  const { t } = useTranslation();
  const account = useStoredUser()?.email || '-';
  const headers = ['th_time', 'th_account', 'th_model', ...TOKEN_KINDS.map((kind) => `th_${kind}`)];
  return (
    <Box className="qv-card" p="lg">
      <Group justify="space-between" mb="md">
        <Text fw={600} size="lg">
          {t('codex_usage.table_title')}
        </Text>
        <Group gap={6} c="var(--qv-text-muted)">
          <IconChartBar size={16} />
          <Text size="xs" c="var(--qv-text-muted)">
            {t('codex_usage.page_desc')}
          </Text>
        </Group>
      </Group>
      <div className="qv-usage-scroll">
        <Table striped highlightOnHover miw={860} data-testid="usage-table">
          <Table.Thead>
            <Table.Tr>
              {headers.map((key, index) => (
                <Table.Th key={key} ta={index >= 3 ? 'right' : undefined} style={{ whiteSpace: 'nowrap' }}>
                  {t(`codex_usage.${key}`)}
                </Table.Th>
              ))}
            </Table.Tr>
          </Table.Thead>
          <Table.Tbody>
            <RecordsBody records={records} loading={loading} failed={failed} account={account} />
          </Table.Tbody>
        </Table>
      </div>
      {!loading && !failed && (
        <Text size="xs" c="var(--qv-text-muted)" mt="sm" data-testid="usage-footer">
          {t('codex_usage.table_footer', { total, max: USAGE_RECORDS_LIMIT })}
        </Text>
      )}
    </Box>
  );
}

function BudgetCard() {
  const { t } = useTranslation();
  const budget = useMyBudget();
  if (!budget) return null;
  return (
    <Box className="qv-card" p="lg" data-testid="usage-budget">
      <Text size="xs" c="var(--qv-text-muted)">
        {t('team_usage.remaining_title')} ({budget.month})
      </Text>
      <Text fw={600} c="var(--qv-text-primary)" data-testid="usage-budget-value">
        {budget.monthlyTokens === null || budget.remaining === null
          ? t('team_usage.no_budget')
          : t('team_usage.remaining_value', { remaining: groupedNumber(budget.remaining), budget: groupedNumber(budget.monthlyTokens) })}
      </Text>
    </Box>
  );
}

function PersonalView({ span }: { span: Span }) {
  const usage = useUsage(span);
  return (
    <Stack gap="md">
      <BudgetCard />
      <SummaryCards summary={usage.summary} loading={usage.loading} />
      <RecordsCard records={usage.records} total={usage.total} loading={usage.loading} failed={usage.failed} />
    </Stack>
  );
}

function TeamView({ span }: { span: Span }) {
  return <TeamUsageView figures={useTeamUsage(span)} span={span} />;
}

type UsageViewKey = 'personal' | 'team';

/** Owner and admins choose between their own usage and the team's; members see their own only. */
function UsageViews({ span }: { span: Span }) {
  const { t } = useTranslation();
  const [view, setView] = useState<UsageViewKey>('personal');
  if (!useAllowed().may('view_team_usage')) return <PersonalView span={span} />;
  const keys: UsageViewKey[] = ['personal', 'team'];
  return (
    <div>
      <LineTabs idPrefix="usage" tabs={keys.map((key) => ({ key, label: t(`team_usage.view_${key}`) }))} active={view} onChange={setView} />
      <Box mt="md" role="tabpanel" id="usage-panel" aria-labelledby={`usage-tab-${view}`}>
        {view === 'team' ? <TeamView span={span} /> : <PersonalView span={span} />}
      </Box>
    </div>
  );
}

export function UsagePage() {
  const { t } = useTranslation();
  const [from, setFrom] = useState(() => dayText(1 - INITIAL_SPAN_DAYS));
  const [to, setTo] = useState(() => dayText(0));
  const [errors, setErrors] = useState<SpanErrors>({});
  // A fresh object each query, so pressing Query with the same days loads again.
  const [span, setSpan] = useState<Span>(() => spanOf(from, to));

  const query = () => {
    const found = checkSpan(from, to);
    setErrors(found);
    if (found.from || found.to) return;
    setSpan(spanOf(from, to));
  };

  return (
    <Stack className="qv-page" gap="md" maw={1200} mx="auto" w="100%">
      <div>
        <Title order={1} size="h3">
          {t('codex_usage.page_title')}
        </Title>
        <Text size="sm" c="var(--qv-text-muted)">
          {t('codex_usage.page_desc')}
        </Text>
      </div>
      <Box className="qv-card" p="lg">
        <Group align="flex-end" wrap="wrap" gap="sm">
          <DateField
            label={t('codex_usage.filter_from')}
            value={from}
            max={to}
            error={errors.from && t(errors.from)}
            onChange={(value) => {
              setFrom(value);
              setErrors((e) => ({ ...e, from: undefined }));
            }}
            testId="usage-from"
          />
          <Text c="var(--qv-text-muted)" pb={8}>
            ~
          </Text>
          <DateField
            label={t('codex_usage.filter_to')}
            value={to}
            min={from}
            error={errors.to && t(errors.to)}
            onChange={(value) => {
              setTo(value);
              setErrors((e) => ({ ...e, to: undefined }));
            }}
            testId="usage-to"
          />
          <Button className="qv-btn-primary" leftSection={<IconSearch size={16} />} onClick={query} data-testid="usage-query">
            {t('codex_usage.btn_query')}
          </Button>
        </Group>
      </Box>
      <UsageViews span={span} />
    </Stack>
  );
}
