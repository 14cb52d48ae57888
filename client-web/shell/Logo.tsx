import logoUrl from './logo.png';

export function Logo({ size, alt, radius = 0 }: { size: number; alt: string; radius?: number }) {
  return <img src={logoUrl} width={size} height={size} alt={alt} style={{ display: 'block', borderRadius: radius }} />;
}
