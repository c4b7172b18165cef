import { describe, expect, it } from 'vitest';
import { chainPlaces, cityOf, countryNameOf, placeRows } from './places';

describe('location rows', () => {
  const places = ['Frankfurt, DE', 'Helsinki, FI'];

  it('offers Automatic, the places and the coming-soon ones', () => {
    expect(placeRows(places, null)).toEqual([
      { place: null, checked: true, soon: false, missing: false },
      { place: 'Frankfurt, DE', checked: false, soon: false, missing: false },
      { place: 'Helsinki, FI', checked: false, soon: false, missing: false },
      { place: 'New York, US', checked: false, soon: true, missing: false },
    ]);
  });

  it('keeps a chosen place that is no longer offered, checked', () => {
    expect(placeRows(places, 'Oslo, NO').slice(1)).toEqual([
      { place: 'Frankfurt, DE', checked: false, soon: false, missing: false },
      { place: 'Helsinki, FI', checked: false, soon: false, missing: false },
      { place: 'Oslo, NO', checked: true, soon: false, missing: true },
      { place: 'New York, US', checked: false, soon: true, missing: false },
    ]);
  });

  it('does not list a coming-soon place twice once it is offered or chosen', () => {
    expect(placeRows(['New York, US'], null).filter((r) => r.place === 'New York, US')).toEqual([
      { place: 'New York, US', checked: false, soon: false, missing: false },
    ]);
    expect(placeRows([], 'New York, US').filter((r) => r.place === 'New York, US')).toEqual([
      { place: 'New York, US', checked: true, soon: false, missing: true },
    ]);
  });
});

describe('chain places', () => {
  const reply = { places: ['Frankfurt, DE', 'Helsinki, FI'], place: null };
  it.each([
    ['chain', 'Riga, LV', 'Oslo, NO', reply, { from: 'Riga, LV', to: 'Oslo, NO' }],
    ['chain', null, null, reply, { from: 'Frankfurt, DE', to: 'Helsinki, FI' }],
    ['chain', 'Riga, LV', null, { places: ['Frankfurt, DE'], place: null }, null],
    ['chain', null, null, null, null],
    ['auto', 'Riga, LV', 'Oslo, NO', reply, null],
  ] as const)('%s with %s and %s', (via, server, exit, places, pair) => {
    expect(chainPlaces(via, server, exit, places)).toEqual(pair);
  });
});

describe('place names', () => {
  it('splits city and localised country', () => {
    expect(cityOf(' New York , us')).toBe('New York');
    expect(countryNameOf('Frankfurt, de', 'en')).toBe('Germany');
    expect(countryNameOf('Frankfurt, DE', 'ru')).toBe('Германия');
    expect(countryNameOf('Frankfurt, DE', 'zh')).toBe('德国');
    expect(countryNameOf('Somewhere, Narnia', 'en')).toBe('NARNIA');
    expect(countryNameOf('Somewhere', 'en')).toBeNull();
  });
});
