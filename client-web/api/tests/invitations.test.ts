import { describe, expect, it } from 'vitest';
import { invitationLink } from '../invitations';

const SERVICE_LINK = 'http://0.0.0.0:8787/#/auth?invite=tok-123_X';
const PAGE = { origin: 'https://team.example.com', pathname: '/' };

describe('the invitation link handed out', () => {
  it.each([
    {
      name: 'on a page the service serves, it opens this page, where members reach the client',
      servedByService: true,
      page: PAGE,
      link: SERVICE_LINK,
      handedOut: { url: 'https://team.example.com/#/auth?invite=tok-123_X', fromService: false },
    },
    {
      name: 'the page keeps its own folder',
      servedByService: true,
      page: { origin: 'http://10.0.0.5:8080', pathname: '/zemko/index.html' },
      link: SERVICE_LINK,
      handedOut: { url: 'http://10.0.0.5:8080/zemko/index.html#/auth?invite=tok-123_X', fromService: false },
    },
    {
      name: 'elsewhere (the desktop client) the service’s own link stands',
      servedByService: false,
      page: { origin: 'zemko://localhost', pathname: '/' },
      link: SERVICE_LINK,
      handedOut: { url: SERVICE_LINK, fromService: true },
    },
    {
      name: 'a link without a token stands as the service wrote it',
      servedByService: true,
      page: PAGE,
      link: 'http://0.0.0.0:8787/#/auth',
      handedOut: { url: 'http://0.0.0.0:8787/#/auth', fromService: true },
    },
    {
      name: 'a link that is no address stands as the service wrote it',
      servedByService: true,
      page: PAGE,
      link: 'not a link',
      handedOut: { url: 'not a link', fromService: true },
    },
  ])('$name', ({ servedByService, page, link, handedOut }) => {
    expect(invitationLink(link, servedByService, page)).toEqual(handedOut);
  });
});
