import { Box } from '@mantine/core';
import { useState } from 'react';
import { Outlet } from 'react-router-dom';
import { UpdateCheckSession, UpdateCheckSessionContext } from '../pages/settings/updateCheckSession';
import { useConfirmationsClosedOnLeaving } from './dialogs';
import { AllowedProvider, useAllowed } from './permissions';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';
import { useSessionEnd } from './useSessionEnd';
import { useUsageUpload } from './useUsageUpload';

/** A page offers only what the user may do, so it waits until that is known (or cannot be). */
function Page() {
  return useAllowed().settled ? <Outlet /> : null;
}

/**
 * The signed-in area: top bar over a row of sidebar and scrolling content. It keeps what its pages
 * learn once per session, such as the update check.
 */
export function Frame() {
  useSessionEnd();
  useConfirmationsClosedOnLeaving();
  useUsageUpload();
  const [updateChecks] = useState(() => new UpdateCheckSession());
  return (
    <UpdateCheckSessionContext.Provider value={updateChecks}>
      <AllowedProvider>
        <Box style={{ height: '100vh', display: 'flex', flexDirection: 'column', background: 'var(--qv-bg-page)' }}>
          <TopBar />
          <Box style={{ flex: 1, minHeight: 0, display: 'flex' }}>
            <Sidebar />
            <Box component="main" p="md" style={{ flex: 1, minWidth: 0, overflow: 'auto' }}>
              <Page />
            </Box>
          </Box>
        </Box>
      </AllowedProvider>
    </UpdateCheckSessionContext.Provider>
  );
}
