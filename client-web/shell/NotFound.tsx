/** The plain text of an address that names no page; a heading, so that it also names the page. */
export function NotFound() {
  return <h1 style={{ font: 'inherit', margin: 0 }}>Not Found</h1>;
}
