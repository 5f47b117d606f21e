import { describe, expect, it } from 'vitest';
import { TipControl } from './tooltips';

type Step = ['enter', string, string] | ['leave', string] | ['used'] | ['due', string] | ['retitle', string, string];

function run(steps: Step[]): { due: (string | null)[]; shown: string | null } {
  const control = new TipControl<string>();
  const due: (string | null)[] = [];
  for (const step of steps) {
    if (step[0] === 'enter') control.enter(step[1], step[2]);
    else if (step[0] === 'leave') control.leave(step[1]);
    else if (step[0] === 'used') control.used();
    else if (step[0] === 'retitle') control.retitle(step[1], step[2]);
    else due.push(control.due(step[1]));
  }
  return { due, shown: control.shown() };
}

describe('a tooltip', () => {
  it.each<{ name: string; steps: Step[]; due: (string | null)[]; shown: string | null }>([
    { name: 'shows once the pointer rested on its control', steps: [['enter', 'dl', 'Download'], ['due', 'dl']], due: ['Download'], shown: 'Download' },
    { name: 'goes when its control is pressed (a menu opens under it)', steps: [['enter', 'dl', 'Download'], ['due', 'dl'], ['used']], due: ['Download'], shown: null },
    { name: 'does not come back while the pointer stays after a press', steps: [['enter', 'dl', 'Download'], ['due', 'dl'], ['used'], ['due', 'dl']], due: ['Download', null], shown: null },
    { name: 'pressed before it showed, never shows', steps: [['enter', 'save', 'Save (Ctrl+Enter)'], ['used'], ['due', 'save']], due: [null], shown: null },
    { name: 'comes back after the pointer left and came again', steps: [['enter', 'dl', 'Download'], ['used'], ['leave', 'dl'], ['enter', 'dl', 'Download'], ['due', 'dl']], due: ['Download'], shown: 'Download' },
    { name: 'goes when the focus moves to a field', steps: [['enter', 'new', 'New note (Ctrl+N)'], ['due', 'new'], ['used']], due: ['New note (Ctrl+N)'], shown: null },
    { name: 'goes when the pointer leaves', steps: [['enter', 'dl', 'Download'], ['due', 'dl'], ['leave', 'dl']], due: ['Download'], shown: null },
    { name: 'of a control left behind is never shown over the next one', steps: [['enter', 'a', 'First'], ['enter', 'b', 'Second'], ['due', 'a'], ['due', 'b']], due: [null, 'Second'], shown: 'Second' },
    { name: 'leaving another control changes nothing', steps: [['enter', 'a', 'First'], ['leave', 'b'], ['due', 'a']], due: ['First'], shown: 'First' },
    { name: 'with an empty text never shows', steps: [['enter', 'a', '  '], ['due', 'a']], due: [null], shown: null },
    { name: 'follows its control\'s new text', steps: [['enter', 'share', 'Share link'], ['retitle', 'share', 'Link copied'], ['due', 'share']], due: ['Link copied'], shown: 'Link copied' },
  ])('$name', ({ steps, due, shown }) => {
    expect(run(steps)).toEqual({ due, shown });
  });
});
