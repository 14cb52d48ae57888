const STAR = '5,3.2 5.9,5.9 8.6,5.9 6.4,7.6 7.2,10.3 5,8.7 2.8,10.3 3.6,7.6 1.4,5.9 4.1,5.9';
const CN_DOTS = [
  [10.5, 2.6],
  [12, 4.6],
  [12, 7.2],
  [10.5, 9.1],
];
const US_STRIPES = [0, 2, 4, 6, 8, 10, 12, 14, 16, 18];

function ChinaFlag() {
  return (
    <>
      <rect width="30" height="20" fill="#DE2910" />
      <polygon points={STAR} fill="#FFDE00" />
      {CN_DOTS.map(([cx, cy]) => (
        <circle key={`${cx}-${cy}`} cx={cx} cy={cy} r="0.9" fill="#FFDE00" />
      ))}
    </>
  );
}

function UsFlag() {
  return (
    <>
      <rect width="30" height="20" fill="#FFFFFF" />
      {US_STRIPES.map((y) => (
        <rect key={y} y={y} width="30" height="1.54" fill="#B22234" />
      ))}
      <rect width="13" height="10.8" fill="#3C3B6E" />
    </>
  );
}

export type FlagCode = 'CN' | 'US';

/** Small inline flag drawn on a 30x20 grid. */
export function Flag({ code, width }: { code: FlagCode; width: number }) {
  return (
    <svg
      data-flag={code}
      viewBox="0 0 30 20"
      width={width}
      height={(width * 2) / 3}
      style={{ borderRadius: '15%', overflow: 'hidden', marginRight: 2, flexShrink: 0, display: 'block' }}
      aria-hidden="true"
    >
      {code === 'CN' ? <ChinaFlag /> : <UsFlag />}
    </svg>
  );
}
