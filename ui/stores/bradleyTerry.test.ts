import { describe, expect, it } from "vitest";
import { bootstrapIntervals, fitRatings, type Game } from "./bradleyTerry";

const games = (a: number, b: number, score: number, times: number): Game[] =>
  Array.from({ length: times }, () => ({ a, b, score }));

// Hand-computed: with one virtual tie per pair, two models with wins w_a and w_b over n games
// have the odds (w_a + ½) / (w_b + ½); the ratings sit 400·log10(odds) apart around 1000.
describe("Bradley–Terry ratings", () => {
  it.each([
    {
      name: "no games",
      count: 2,
      input: [],
      expected: [1000, 1000],
    },
    {
      name: "3 wins to 1: odds 3.5/1.5",
      count: 2,
      input: [...games(0, 1, 1, 3), ...games(0, 1, 0, 1)],
      // ±200·log10(7/3) = ±73.595
      expected: [1073.595, 926.405],
    },
    {
      name: "one win only: odds 1.5/0.5 = 3",
      count: 2,
      input: games(1, 0, 1, 1),
      // ±200·log10(3) = ±95.424
      expected: [904.576, 1095.424],
    },
    {
      name: "two ties: even",
      count: 2,
      input: games(0, 1, 0.5, 2),
      expected: [1000, 1000],
    },
    {
      name: "a chain: A beats B twice, B beats C twice, A and C never met",
      count: 3,
      input: [...games(0, 1, 1, 2), ...games(1, 2, 1, 2)],
      // A/B = B/C = 2.5/0.5 = 5: ratings 1000 ± 400·log10(5) = ±279.588
      expected: [1279.588, 1000, 720.412],
    },
  ])("$name", ({ count, input, expected }) => {
    const ratings = fitRatings(count, input);
    ratings.forEach((r, i) => expect(r).toBeCloseTo(expected[i], 3));
  });

  it("gives intervals around the rating that narrow with more rounds of the same verdicts", () => {
    const fewRounds = [...games(0, 1, 1, 3), ...games(0, 1, 0, 1)].map((g) => [g]);
    const manyRounds = Array.from({ length: 10 }, () => fewRounds).flat();
    const rating = fitRatings(2, manyRounds.flat())[0];
    const few = bootstrapIntervals(2, fewRounds)[0];
    const many = bootstrapIntervals(2, manyRounds)[0];
    expect(many.low).toBeLessThan(rating);
    expect(many.high).toBeGreaterThan(rating);
    expect(many.high - many.low).toBeLessThan(few.high - few.low);
    // Seeded: the same votes give the same interval every time.
    expect(bootstrapIntervals(2, manyRounds)[0]).toEqual(many);
  });
});
