export function MobileSetupView() {
  return <div />;
}
