import { absolutize, parsePath } from 'path-data-parser';
import { describe, expect, it } from 'vitest';
import { ICON_ALIASES, ICONS, iconPath, resolveIcon } from './icons';

// The line icons the card carries, by name, as the card script's description lists them.
const LISTED = [
  'user client service db cache queue lb cloud file lock globe worker users money rupee dollar bank',
  'tag cart clock calendar home building factory heart health bulb book pen chat mail phone warning',
  'check cross question star leaf sun water fire car truck plane scale flag target up down chart',
  'search key shield cup food music camera pin school trophy eye eyeoff ear hand brain tooth bone',
  'lungs dna skull baby walk run wheelchair smile sad neutral like dislike pill syringe stethoscope',
  'thermometer bandage virus microscope heartbeat hospital atom flask testtube magnet telescope',
  'rocket satellite planet moon wave prism molecule battery chip ruler compass calculator infinity',
  'pi sigma percent plus minus multiply divide equals fx linechart piechart gauge weight tree pine',
  'flower mountain volcano waves rain snow wind storm rainbow sprout cactus palm sunrise mushroom',
  'fish bird paw bug butterfly cat dog snake egg feather apple carrot bread pizza burger cake',
  'icecream bottle glass wine milk wheat utensils pan pot fridge cheese door window bed chair desk',
  'sofa lamp tv fan tap shower broom bucket trash unlock bell umbrella bag backpack gift box',
  'scissors hammer wrench screwdriver ladder brush palette candle alarm hourglass stopwatch history',
  'glasses hat shirt shoe crown diamond balloon tent sleep laptop tablet keyboard mouse printer',
  'rack wifi signal antenna router plug code terminal branch merge upload download refresh link',
  'folder copy clipboard save image video play pause mic speaker headphones robot sparkles filter',
  'sort layers grid list table toggle cursor appwindow bookmark fingerprint puzzle send inbox',
  'archive paperclip zoomin zoomout menu more info power share barcode id network hierarchy flow',
  'timeline ticket map anchor trafficlight road bridge fuel ship train bus bike store warehouse',
  'briefcase wallet card coin receipt safe gavel vote megaphone news jail solar turbine temple call',
  'at hash translate quote text alphabet notebook books board certificate medal film game dice',
  'chess ball cricket dumbbell arrowright arrowleft arrowup arrowdown swap split combine expand',
  'shrink circle square triangle hexagon undo ban tick stairs',
]
  .join(' ')
  .split(' ');

// How many everyday words the alias table holds, as the same description gives it.
const ALIAS_COUNT = 882;

describe('icon set', () => {
  it('draws exactly the listed icons', () => {
    const drawn = Object.keys(ICONS);
    expect(LISTED.filter((name) => !drawn.includes(name)), 'missing').toEqual([]);
    expect(drawn.filter((name) => !LISTED.includes(name)), 'not listed').toEqual([]);
  });

  it('keeps every icon on the 18 × 18 grid', () => {
    const offGrid = LISTED.filter((name) => {
      const d = iconPath(name);
      if (!d) return true;
      return absolutize(parsePath(d)).some(({ key, data }) => {
        // Arcs carry radii and flags first; only their end point is a place on the grid.
        const at = key === 'A' ? data.slice(5) : key === 'H' ? [data[0], 9] : key === 'V' ? [9, data[0]] : data;
        return at.some((v) => !(v >= 0 && v <= 18));
      });
    });
    expect(offGrid).toEqual([]);
  });
});

describe('icon aliases', () => {
  const words = Object.entries(ICON_ALIASES);

  it('holds the stated number of words', () => {
    expect(words.length).toBe(ALIAS_COUNT);
  });

  it.each([
    ['leads to an icon of the list', ([, icon]: [string, string]) => LISTED.includes(icon)],
    [
      'is written as names are looked up',
      ([word]: [string, string]) => word !== '' && word === word.toLowerCase().replace(/[\s_-]/g, ''),
    ],
    ['is not itself an icon name, which would hide it', ([word]: [string, string]) => !LISTED.includes(word)],
    [
      'adds a word the trailing "s" rule does not already give',
      ([word, icon]: [string, string]) => !word.endsWith('s') || resolveIcon(word.slice(0, -1)) !== icon,
    ],
  ])('every word %s', (_, holds) => {
    expect(words.filter((entry) => !holds(entry)).map(([word]) => word)).toEqual([]);
  });

  it.each([
    ['idea', 'bulb'],
    ['email', 'mail'],
    ['server', 'service'],
    ['E-Mail', 'mail'],
    ['Solar_Power', 'solar'],
    ['lung', 'lungs'],
    ['vegetables', 'carrot'],
  ])('%j leads to %j', (name, icon) => {
    expect(resolveIcon(name)).toBe(icon);
  });
});
