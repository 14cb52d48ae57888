import { Text } from '@mantine/core';
import { IconLock, IconPuzzle, IconShieldCheck, type Icon } from '@tabler/icons-react';
import { useTranslation } from 'react-i18next';
import { Logo } from '../../shell/Logo';

const FEATURES: { key: string; icon: Icon; color: string }[] = [
  { key: 'multiAccount', icon: IconShieldCheck, color: 'var(--qv-primary)' },
  { key: 'proxy', icon: IconLock, color: '#06b6d4' },
  { key: 'RPA', icon: IconPuzzle, color: 'var(--qv-accent-purple)' },
];

export function BrandPanel() {
  const { t } = useTranslation();
  return (
    <aside className="qv-auth-brand">
      <div className="qv-auth-brand-head">
        <div className="qv-auth-logo-tile">
          <Logo size={36} radius={8} alt={t('loginV3.brandName')} />
        </div>
        <Text fw={700} c="#fff" size="lg">
          {t('loginV3.brandName')}
        </Text>
      </div>
      <div>
        <h1 className="qv-auth-title">{t('loginV3.title')}</h1>
        <p className="qv-auth-description">{t('loginV3.description')}</p>
      </div>
      <div className="qv-auth-features">
        {FEATURES.map(({ key, icon: FeatureIcon, color }) => (
          <div key={key} className="qv-auth-feature">
            <span className="qv-auth-feature-icon" style={{ color }}>
              <FeatureIcon size={18} />
            </span>
            <span>{t(`loginV3.${key}`)}</span>
          </div>
        ))}
      </div>
    </aside>
  );
}
