import { describe, expect, it } from 'vitest';
import { cardLine, countLine, emptyText, groupOf, groupsWithModels, matchesSearch, pictureOrder, readModels, shownGroups, type LibraryModel } from './models';

const model = (id: string, name = id, detail = '', parts: string[] = ['a']): LibraryModel => ({ id, name, detail, parts });

describe('groups', () => {
  it.each([
    ['heart', 'body'],
    ['neuron', 'body'],
    ['dna', 'life'],
    ['ev_drivetrain', 'vehicles'],
    ['part_hinge', 'parts'],
    ['part_anything_new', 'parts'],
    ['teapot', 'more'],
    ['parts', 'more'],
  ])('%s → %s', (id, group) => {
    expect(groupOf(id)).toBe(group);
  });

  it.each([
    ['the whole library', '', null, ['heart', 'brain', 'dna', 'part_hinge', 'teapot']],
    ['one group', '', 'life', ['dna', 'heart', 'brain', 'part_hinge', 'teapot']],
    ['a search', 'hinge', null, ['part_hinge', 'heart', 'brain', 'dna', 'teapot']],
    ['a search that finds nothing', 'zzz', null, ['heart', 'brain', 'dna', 'part_hinge', 'teapot']],
  ] as const)('makes the pictures of the cards shown first: %s', (_, search, only, order) => {
    const models = [model('teapot'), model('part_hinge'), model('brain'), model('dna'), model('heart')];
    expect(pictureOrder(models, shownGroups(models, search, only))).toEqual(order);
  });

  it('shows groups in table order and models at their table place, unknown ids last', () => {
    const models = [model('teapot'), model('brain'), model('zz_new'), model('heart'), model('dna'), model('part_hinge')];
    const shown = shownGroups(models, '', null).map(({ group, models }) => [group.title, models.map((m) => m.id)]);
    expect(shown).toEqual([
      ['Body', ['heart', 'brain']],
      ['Life', ['dna']],
      ['Small parts', ['part_hinge']],
      ['More', ['teapot', 'zz_new']],
    ]);
  });

  it('keeps only the chosen group', () => {
    const models = [model('heart'), model('dna'), model('part_hinge')];
    expect(shownGroups(models, '', 'life').map(({ models }) => models.map((m) => m.id))).toEqual([['dna']]);
  });

  it('offers buttons only for groups that have models', () => {
    expect(groupsWithModels([model('dna'), model('heart'), model('teapot')]).map((g) => g.title)).toEqual(['Body', 'Life', 'More']);
  });
});

describe('search', () => {
  const heart = model('heart', 'Human heart', 'front view, anatomical', ['right_atrium', 'left_ventricle']);
  it.each([
    ['left ventricle', true],
    ['  LEFT VENTRICLE  ', true],
    ['HUMAN', true],
    ['anatomical', true],
    ['', true],
    ['left_ventricle', false],
    ['heart', true],
    ['kidney', false],
    ['right atrium', true],
  ])('%j matches: %s', (text, matches) => {
    expect(matchesSearch(heart, text)).toBe(matches);
  });

  it('says why nothing is shown', () => {
    expect(shownGroups([model('heart', 'Human heart')], 'kidney', null)).toEqual([]);
    expect(emptyText(true)).toBe('No model matches that.');
    expect(emptyText(false)).toBe('The model library is missing from this copy of tidewick.');
  });
});

describe('reading the list', () => {
  it('keeps well-formed models and fills what is missing', () => {
    expect(
      readModels([
        { id: 'heart', name: 'Human heart', detail: 'front', parts: ['aorta', 3] },
        { id: 'x', name: 'X' },
        { id: '', name: 'empty id' },
        { name: 'no id' },
        null,
        'heart',
      ]),
    ).toEqual([model('heart', 'Human heart', 'front', ['aorta']), model('x', 'X', '', [])]);
    expect(readModels(null)).toEqual([]);
    expect(readModels({ id: 'heart' })).toEqual([]);
  });

  it.each([
    [model('heart', 'Human heart', 'front view', ['a', 'b']), 'front view'],
    [model('bulb', 'Bulb', '', ['a', 'b', 'c']), '3 parts'],
  ])('card line of %o is %s', (m, line) => {
    expect(cardLine(m)).toBe(line);
  });
});

describe('countLine', () => {
  const models = [model('heart', 'Human heart'), model('neuron', 'Neuron'), model('part_hinge', 'Hinge')];
  it.each([
    ['no search: every model', '', '3 models'],
    ['a search: the models it finds', 'heart', '1 models'],
    ['a search that finds nothing', 'volcano', '0 models'],
  ])('%s', (_, search, line) => {
    expect(countLine(shownGroups(models, search, null))).toBe(line);
  });
});
