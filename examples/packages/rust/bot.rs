// Walks every ant one step a turn, turning clockwise each turn.
use std::io::{self, BufRead, Write};

// The integers of the message's "ants" list, row and column in turn.
fn ants(line: &str) -> Vec<u64> {
    // `match` rather than `let ... else`: Debian's rustc (1.63) predates the latter.
    let at = match line.find("\"ants\":") {
        Some(at) => at,
        None => return Vec::new(),
    };
    let end = match line[at..].find("]]") {
        Some(end) => end,
        None => return Vec::new(), // "ants": []
    };
    line[at..at + end]
        .split(|c: char| !c.is_ascii_digit())
        .filter(|part| !part.is_empty())
        .map(|part| part.parse().unwrap())
        .collect()
}

fn main() {
    let directions = ['N', 'E', 'S', 'W'];
    let mut out = io::stdout();
    let mut turn = 0;
    for line in io::stdin().lock().lines() {
        // No text in the messages holds a space: without them, one spelling to look for.
        let line: String = line.unwrap().chars().filter(|c| *c != ' ').collect();
        if line.contains("\"type\":\"end\"") {
            break;
        }
        if !line.contains("\"type\":\"turn\"") {
            continue;
        }
        let numbers = ants(&line);
        let orders: Vec<String> = numbers
            .chunks(2)
            .filter(|pair| pair.len() == 2)
            .map(|pair| format!("[{}, {}, \"{}\"]", pair[0], pair[1], directions[turn % 4]))
            .collect();
        writeln!(out, "{{\"orders\": [{}]}}", orders.join(", ")).unwrap();
        out.flush().unwrap();
        turn += 1;
    }
}
