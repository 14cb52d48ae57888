import { useEffect } from 'react';
import { useNavigate } from 'react-router-dom';
import { SESSION_ENDED_EVENT, TOKEN_KEY } from '../api/storage';

/**
 * Leaves the signed-in area for sign-in when the service has ended the session, or when another
 * tab of the client has signed out (its storage no longer holds a token).
 */
export function useSessionEnd(): void {
  const navigate = useNavigate();
  useEffect(() => {
    const toSignIn = () => navigate('/auth');
    const signedOutElsewhere = (event: StorageEvent) => {
      const cleared = event.key === null || (event.key === TOKEN_KEY && !event.newValue);
      if (cleared) toSignIn();
    };
    window.addEventListener(SESSION_ENDED_EVENT, toSignIn);
    window.addEventListener('storage', signedOutElsewhere);
    return () => {
      window.removeEventListener(SESSION_ENDED_EVENT, toSignIn);
      window.removeEventListener('storage', signedOutElsewhere);
    };
  }, [navigate]);
}
