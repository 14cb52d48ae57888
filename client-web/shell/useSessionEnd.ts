import { useEffect } from 'react';
import { useNavigate } from 'react-router-dom';
import { SESSION_ENDED_EVENT } from '../api/storage';

/** Leaves the signed-in area for sign-in when the service has ended the session. */
export function useSessionEnd(): void {
  const navigate = useNavigate();
  useEffect(() => {
    const toSignIn = () => navigate('/auth');
    window.addEventListener(SESSION_ENDED_EVENT, toSignIn);
    return () => window.removeEventListener(SESSION_ENDED_EVENT, toSignIn);
  }, [navigate]);
}
