import { Text } from '@mantine/core';

interface ClippedTextProps {
  text: string;
  /** Widest it may be, in pixels; past it the text ends in "…". */
  maw: number;
  fw?: number;
  testId?: string;
}

/** One line of text cut to a width, with the whole text as its hover title: long names never widen a table. */
export function ClippedText({ text, maw, fw, testId }: ClippedTextProps) {
  return (
    <Text size="sm" fw={fw} truncate="end" maw={maw} title={text} data-testid={testId}>
      {text}
    </Text>
  );
}
