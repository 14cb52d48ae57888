export function NotFound() {
  return <>Not Found</>;
}
