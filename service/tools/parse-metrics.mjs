// Reads a Prometheus text exposition on standard input and writes what a real parser of the
// format makes of it as JSON. Ends with status 1 when the parser refuses the text, or when what
// it made has a family without TYPE or HELP or a sample whose value is not a number (the parser
// itself lets both through). The parser folds the series of a labelled histogram into one, so
// each histogram series is parsed once more on its own, its labels other than "le" set aside
// and put back on the result.
import { readFileSync } from 'node:fs';
import { requireTool } from './node-packages.mjs';

const parse = requireTool('parse-prometheus-text-format');

const isNumber = (text) => /^[+-]?Inf$|^NaN$/.test(text) || (text.trim() !== '' && Number.isFinite(Number(text)));

function problems(families) {
  const found = [];
  for (const family of families) {
    if (family.type === 'UNTYPED') found.push(`${family.name}: no TYPE`);
    if (!family.help) found.push(`${family.name}: no HELP`);
    for (const metric of family.metrics) {
      const values = 'buckets' in metric
        ? [...Object.values(metric.buckets), metric.count, metric.sum]
        : [metric.value];
      for (const value of values) {
        if (!isNumber(String(value))) found.push(`${family.name}: value ${JSON.stringify(value)}`);
      }
    }
  }
  return found;
}

// Labels of a sample line without "le", as text, and the line with those labels removed.
function splitLabels(line) {
  const match = /^([a-zA-Z_:][a-zA-Z0-9_:]*)\{(.*)\}\s+(\S+)$/.exec(line);
  if (!match) return { key: '', bare: line };
  const labels = match[2].match(/[a-zA-Z_][a-zA-Z0-9_]*="(?:[^"\\]|\\.)*"/g) ?? [];
  const le = labels.filter((label) => label.startsWith('le='));
  const others = labels.filter((label) => !label.startsWith('le='));
  return {
    key: others.join(','),
    bare: `${match[1]}${le.length ? `{${le.join(',')}}` : ''} ${match[3]}`,
  };
}

function histogramSeries(text, family) {
  const series = new Map();
  for (const line of text.split('\n')) {
    if (!/^[a-zA-Z_:]/.test(line) || !line.startsWith(family.name + '_')) continue;
    const { key, bare } = splitLabels(line);
    series.set(key, [...(series.get(key) ?? []), bare]);
  }
  return [...series].map(([key, lines]) => {
    const [own] = parse(`# TYPE ${family.name} histogram\n${lines.join('\n')}\n`);
    const labels = Object.fromEntries(key ? key.split(/,(?=[a-zA-Z_])/).map((label) => {
      const equals = label.indexOf('=');
      return [label.slice(0, equals), JSON.parse(label.slice(equals + 1))];
    }) : []);
    return { ...own.metrics[0], labels };
  });
}

try {
  const text = readFileSync(0, 'utf8');
  const families = parse(text);
  for (const family of families) {
    if (family.type === 'HISTOGRAM') family.metrics = histogramSeries(text, family);
  }
  const found = problems(families);
  if (found.length) throw new Error(found.join('; '));
  process.stdout.write(JSON.stringify(families));
} catch (error) {
  process.stderr.write(`not a valid Prometheus text exposition: ${error.message}\n`);
  process.exit(1);
}
