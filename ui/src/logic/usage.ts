export function format_minutes(audioMs: number): string {
  const minutes = audioMs / 60000;
  let text: string;
  if (Number.isInteger(minutes)) text = String(minutes);
  else if (minutes < 10) text = String(Math.round(minutes * 10) / 10);
  else text = String(Math.round(minutes));
  return `${text} 分钟`;
}

export function format_money(amount: number): string {
  return `¥${amount.toFixed(amount >= 1 ? 2 : 4)}`;
}

export function format_count(count: number): string {
  const whole = Math.round(count);
  const sign = whole < 0 ? "-" : "";
  return sign + String(Math.abs(whole)).replace(/\B(?=(\d{3})+(?!\d))/g, ",");
}
