import { describe, expect, it } from 'vitest';
import { isWords, itemTitle, read, sniff } from './words';

describe('sniff', () => {
  it.each([
    ['{"t":"words","title":"x"}\n', 'words'],
    ['{"type":"Words"}\n', 'words'],
    ['{ "t" : "WORDS"', 'words'],
    ['```json\n\n{"t":"words"}\n', 'words'],
    ['{"t":"card","title":"x"}\n', 'scene'],
    ['{"title":"x","t":"words"}\n', 'scene'],
    ['Here is the answer\n', 'scene'],
    ['{"t":"box-1"}\n', 'scene'],
    ['{"t":"wo', ''],
    ['{"ty', ''],
    ['{', ''],
    ['', ''],
    ['\n\n', ''],
    ['``', ''],
    ['```json\n', ''],
    ['{"t":"wo"', 'scene'],
    [`{"t":"${'w'.repeat(50)}`, 'scene'],
  ])('%j is %j', (text, form) => {
    expect(sniff(text)).toBe(form);
  });

  it('the core and the page differ on {"t":"Words"}: the page lays it out as words', () => {
    expect(isWords('{"t":"Words"}')).toBe(true);
  });
});

describe('read', () => {
  const script = [
    '{"t":"words","title":"inflation kya hai"}',
    '{"t":"head","title":"Prices go up","sub":"simply"}',
    '{"t":"gist","text":"Money buys less.","mark":" buys less "}',
    '{"t":"item","title":"One:","text":"first"}',
    '{"t":"code","text":"x = 1"}',
    '{"t":"point","title":"Two","text":"second"}',
    '{"t":"head","title":"ignored"}',
    '{"t":"example","text":"a samosa"}',
    '{"t":"note","text":"plain"}',
    '{"t":"blank"}',
    'not json',
  ].join('\n');

  it('reads the heading once, numbers points across other blocks, and defaults the example label', () => {
    const model = read(script);
    expect(model.title).toBe('inflation kya hai');
    expect(model.heading).toBe('Prices go up');
    expect(model.sub).toBe('simply');
    expect(model.skipped).toBe(1);
    expect(model.blocks).toEqual([
      { kind: 'gist', text: 'Money buys less.', mark: 'buys less' },
      { kind: 'item', number: 1, title: 'One:', text: 'first' },
      { kind: 'code', text: 'x = 1' },
      { kind: 'item', number: 2, title: 'Two', text: 'second' },
      { kind: 'example', label: 'Example', text: 'a samosa' },
      { kind: 'para', text: 'plain' },
    ]);
  });

  it.each([
    ['One:', 'One:'],
    ['One', 'One:'],
    [' One:: ', 'One:'],
  ])('a point title %j reads %j', (title, shown) => {
    expect(itemTitle(title)).toBe(shown);
  });
});
