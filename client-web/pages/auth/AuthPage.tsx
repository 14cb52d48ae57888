import { Group, Title } from '@mantine/core';
import { lazy, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useSearchParams } from 'react-router-dom';
import { LanguagePicker } from '../../i18n/LanguagePicker';
import { Later } from '../../shell/Later';
import './auth.css';
import { BrandPanel } from './BrandPanel';
import { LoginPanel } from './LoginPanel';

// Registration and the forget-password help stay hidden until asked for (an invitation link opens
// registration), so their code follows the first frame, fetched as soon as the page is drawn.
const loadHiddenPanels = () => import('./hiddenPanels');
const RegisterPanel = lazy(() => loadHiddenPanels().then((panels) => ({ default: panels.RegisterPanel })));
const ForgetPanel = lazy(() => loadHiddenPanels().then((panels) => ({ default: panels.ForgetPanel })));

export type AuthMode = 'login' | 'register' | 'forgetPassword';

const HEADINGS: Record<AuthMode, string> = {
  login: 'loginV3.welcome',
  register: 'new.register.email.title',
  forgetPassword: 'auth.login.findpass',
};

const TABS: Record<AuthMode, string> = {
  login: 'login.email.title',
  register: 'new.register.email.title',
  forgetPassword: 'auth.login.findpass',
};

/** Sign-in page. All three panels stay mounted so switching keeps what was typed. */
export function AuthPage() {
  const { t } = useTranslation();
  const [search] = useSearchParams();
  const linkToken = search.get('invite') || undefined;
  const [mode, setMode] = useState<AuthMode>(() => (linkToken || search.get('code') ? 'register' : 'login'));
  const show = (m: AuthMode) => () => setMode(m);

  return (
    <main className="qv-auth-screen">
      <div className="qv-auth-card">
        <BrandPanel />
        <section className="qv-auth-form-side">
          <div className="qv-auth-fade" data-mode={mode} data-testid="auth-form-side">
            <Title order={2} fz="xl" fw={700} c="#0f172a">
              {t(HEADINGS[mode])}
            </Title>
            <div className="qv-auth-tabs" role="tablist">
              <span className="qv-auth-tab" role="tab" aria-selected="true">
                {t(TABS[mode])}
              </span>
            </div>
            <div hidden={mode !== 'login'}>
              <LoginPanel onForgotPassword={show('forgetPassword')} onRegister={show('register')} />
            </div>
            <Later standIn={null}>
              <div hidden={mode !== 'register'}>
                <RegisterPanel linkToken={linkToken} onLogin={show('login')} />
              </div>
              <div hidden={mode !== 'forgetPassword'}>
                <ForgetPanel onLogin={show('login')} onRegister={show('register')} />
              </div>
            </Later>
            <Group justify="flex-end" mt="lg">
              <LanguagePicker />
            </Group>
          </div>
        </section>
      </div>
    </main>
  );
}
